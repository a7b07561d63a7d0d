// Play tracking as the host sees it: notifications to the hooked main window, the tick,
// the list file across a restart, and the stats table other plug-ins call.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/stats_exports_win32.h"
#include "host/recent_table_writer.h"
#include "test_support_win32.h"

namespace {

std::size_t countOf(const std::vector<LPARAM>& requests, LPARAM request) {
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
}

// One kept song, saved just now, so it loads unaged.
const std::wstring kKeptSong = L"C:\\Music\\kept.mp3";
std::wstring keptSongList() {
    return L"[ml_ex]\r\nplays=3\r\ntotal=1\r\nsecs=" + localMinutes() + L"\r\nsong0tlen=4\r\nsong0title=Kept\r\nsong0plen=" +
           std::to_wstring(kKeptSong.size()) + L"\r\nsong0path=" + kKeptSong + L"\r\nsong0hash=" +
           std::to_wstring(hashOf(kKeptSong)) + L"\r\nsong0rating=50\r\nsong0old=0\r\nsong0playcount=3\r\n";
}

// A song only the host's play history knows: 5 plays of 100 s.
const std::wstring kHistorySong = L"C:\\Music\\heard.mp3";

class PluginTracking : public HostFixture {
protected:
    std::wstring listPath() const { return pluginFolder + L"\\ml_ranqo_list.ini"; }
    void putKeptSongList() { ASSERT_TRUE(writeFileBytes(listPath(), utf16File(keptSongList()))); }
    // The host's recent-plays table as the host writes it, the history song among others;
    // with an index that is not this table's, the pair does not open.
    void putHistory(bool whole = true) {
        std::vector<RecentRow> rows;
        for (int i = 0; i < 300; ++i) rows.push_back({u"C:\\Music\\other" + toU16(std::to_wstring(i)) + u".mp3", 1, 60, 1'700'000'000});
        rows.push_back({toU16(kHistorySong), 5, 100, 1'700'000'000});
        std::string data, index;
        ASSERT_TRUE(writeRecentTable(rows, data, index));
        if (!whole) index[12] ^= 1;  // the data file's checksum
        CreateDirectoryW((dataFolder + L"\\Plugins").c_str(), nullptr);
        CreateDirectoryW(historyFolder().c_str(), nullptr);
        ASSERT_TRUE(writeFileBytes(historyFolder() + L"\\recent.dat", data));
        ASSERT_TRUE(writeFileBytes(historyFolder() + L"\\recent.idx", index));
    }
    std::wstring historyFolder() const { return dataFolder + L"\\Plugins\\ml"; }
    static std::u16string toU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
    // Loads the DLL as the host does, but leaves filling the descriptor to the test.
    PluginDescriptorView loadUnfilled(HMODULE& module) {
        HostOptions options;
        options.pluginDirectory = pluginFolder;
        options.dataDirectory = dataFolder;
        options.show = false;
        EXPECT_TRUE(host.create(options));
        module = LoadLibraryW((pluginFolder + L"\\ml_ranqo.dll").c_str());
        EXPECT_NE(module, nullptr);
        auto get = reinterpret_cast<GetPluginDescriptorFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, protocol::descriptor::kExport)));
        return get ? PluginDescriptorView(get()) : PluginDescriptorView();
    }
    void announce(const std::wstring& path) {
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()), protocol::kNotifyFileStartedPlaying);
    }
    StatsTable& table() {
        StatsTable* t = statsTableOf(host.plugins().at(0).module);
        EXPECT_NE(t, nullptr);
        return *t;
    }
    bool query(const std::wstring& path, SongStats& out) { return table().StatsQuery(path.c_str(), &out); }
    void restartHost() {
        host.destroy();
        startHost();
    }
};

TEST_F(PluginTracking, StatsQueryBeforeTheHostsInitRunsItOnce) {
    HostOptions options;
    options.pluginDirectory = pluginFolder;
    options.dataDirectory = dataFolder;
    options.show = false;
    ASSERT_TRUE(host.create(options));
    HMODULE module = LoadLibraryW((pluginFolder + L"\\ml_ranqo.dll").c_str());
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<GetPluginDescriptorFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, protocol::descriptor::kExport)));
    ASSERT_NE(get, nullptr);
    const PluginDescriptorView d(get());
    d.fillHostFields(host.mainWindow(), host.libraryWindow(), module);

    StatsTable* stats = statsTableOf(module);
    ASSERT_NE(stats, nullptr);
    stats->PathRewrite(nullptr, L"x", 1);  // before init: an empty store, and a null text
    EXPECT_TRUE(host.libraryRequests.empty());
    SongStats out{};
    EXPECT_FALSE(stats->StatsQuery(L"C:\\nowhere.mp3", &out));
    EXPECT_EQ(host.treeItems().size(), 1u) << "the query ran the initialisation";
    EXPECT_FALSE(stats->StatsQuery(nullptr, &out));
    EXPECT_FALSE(stats->StatsQuery(L"C:\\nowhere.mp3", nullptr));
    EXPECT_EQ(d.init(), 0);
    EXPECT_EQ(host.treeItems().size(), 1u) << "the host's own init changes nothing";
    d.quit();
    FreeLibrary(module);
}

// Another plug-in that reacts to our tree-item request with a stats query re-enters us in
// the middle of start-up: the start-up still runs once.
TEST_F(PluginTracking, AStatsQueryFromAHostAnswerDuringStartUpDoesNotStartItAgain) {
    putKeptSongList();
    int reentries = 0;
    host.beforeLibraryAnswer = [&](LPARAM request) {
        if (request != protocol::kLibraryAddTreeItem || reentries++ > 0) return;
        SongStats out{};
        table().StatsQuery(kKeptSong.c_str(), &out);
    };
    startHost();
    host.beforeLibraryAnswer = nullptr;
    EXPECT_EQ(reentries, 1);
    EXPECT_EQ(host.treeItems().size(), 1u);
    EXPECT_EQ(countOf(host.hostRequests, protocol::kRequestPluginDirectory), 1u) << "the list is read once";
    EXPECT_EQ(countOf(host.hostRequests, protocol::kRequestDataDirectory), 2u) << "one request per table path, once";
    SongStats stats{};
    ASSERT_TRUE(query(kKeptSong, stats));
    EXPECT_EQ(stats.playCount, 3);

    host.quitPlugins();
    const std::wstring text = textOf(readFileBytes(listPath()));
    EXPECT_NE(text.find(L"total=1\r\n"), std::wstring::npos) << "no second copy of the song";
}

// What the host sees of the start-up, in order: the history's data-folder requests, the
// version request and the tree item, then the plug-in folder (the list). The history is read
// on a thread of its own meanwhile; another plug-in that answers the tree item's request with
// a stats query gets what is loaded by then (neither the list nor the history yet), and
// everything once the start-up is done, whatever the history holds.
TEST_F(PluginTracking, StartUpAsksInTheDocumentedOrderAndAnEarlyQueryGetsWhatIsLoaded) {
    putKeptSongList();
    struct Case {
        const char* what;
        int history;  // 0 none, 1 a pair that does not open, 2 whole
    };
    for (const Case c : {Case{"whole", 2}, Case{"does not open", 1}, Case{"none", 0}}) {
        SCOPED_TRACE(c.what);
        DeleteFileW((historyFolder() + L"\\recent.dat").c_str());
        DeleteFileW((historyFolder() + L"\\recent.idx").c_str());
        if (c.history > 0) putHistory(c.history == 2);
        SongStats kept{}, heard{};
        bool keptFound = true, heardFound = true;
        std::vector<LPARAM> askedBeforeTreeItem;
        std::vector<LPARAM> libraryBeforeTreeItem;
        int queries = 0;
        host.beforeLibraryAnswer = [&](LPARAM request) {
            if (request != protocol::kLibraryAddTreeItem || queries++ > 0) return;
            askedBeforeTreeItem = host.hostRequests;
            for (const LibraryRequestCopy& r : host.libraryRequests) libraryBeforeTreeItem.push_back(r.request);
            keptFound = query(kKeptSong, kept);
            heardFound = query(kHistorySong, heard);
        };
        startHost();
        host.beforeLibraryAnswer = nullptr;
        ASSERT_EQ(queries, 1);
        const std::vector<LPARAM> historyAndVersion{protocol::kRequestDataDirectory, protocol::kRequestDataDirectory,
                                                    protocol::kRequestVersion};
        EXPECT_EQ(askedBeforeTreeItem, historyAndVersion) << "no plug-in folder before the tree item";
        EXPECT_EQ(libraryBeforeTreeItem, std::vector<LPARAM>{protocol::kLibraryAddTreeImage});
        ASSERT_GE(host.hostRequests.size(), 4u);
        EXPECT_EQ(host.hostRequests[3], protocol::kRequestPluginDirectory) << "the list after the tree item";
        EXPECT_EQ(countOf(host.hostRequests, protocol::kRequestPluginDirectory), 1u);
        EXPECT_FALSE(keptFound) << "the list is not read yet";
        EXPECT_FALSE(heardFound) << "the history is not taken in yet";

        EXPECT_TRUE(query(kKeptSong, kept));
        EXPECT_EQ(kept.playCount, 3);
        EXPECT_EQ(query(kHistorySong, heard), c.history == 2);
        if (c.history == 2) {
            EXPECT_EQ(heard.playCount, 5);
            EXPECT_EQ(heard.playLength, 500);
        }
        host.destroy();
    }
}

// A query before the host filled its fields must not use up the start-up: the host's own
// init later does all of it, and reads nothing twice.
TEST_F(PluginTracking, AStatsQueryBeforeTheDescriptorIsFilledLeavesTheStartUpToTheHost) {
    putKeptSongList();
    putHistory();
    HMODULE module = nullptr;
    const PluginDescriptorView d = loadUnfilled(module);
    ASSERT_TRUE(d);
    StatsTable* stats = statsTableOf(module);
    ASSERT_NE(stats, nullptr);
    SongStats out{};
    EXPECT_FALSE(stats->StatsQuery(kKeptSong.c_str(), &out)) << "nothing can be known without the host";
    EXPECT_TRUE(host.hostRequests.empty());

    // The main window alone already tells where the list and the history are.
    d.fillHostFields(host.mainWindow(), nullptr, nullptr);
    ASSERT_TRUE(stats->StatsQuery(kKeptSong.c_str(), &out));
    EXPECT_EQ(out.playCount, 3);
    EXPECT_EQ(out.rating, 50);
    ASSERT_TRUE(stats->StatsQuery(kHistorySong.c_str(), &out)) << "the history was read too";
    EXPECT_EQ(out.playCount, 5);
    EXPECT_TRUE(host.libraryRequests.empty()) << "no tree item before the host's init";

    d.fillHostFields(host.mainWindow(), host.libraryWindow(), module);
    EXPECT_EQ(d.init(), 0);
    EXPECT_EQ(host.treeItems().size(), 1u);
    EXPECT_EQ(countOf(host.hostRequests, protocol::kRequestPluginDirectory), 1u);
    EXPECT_EQ(countOf(host.hostRequests, protocol::kRequestDataDirectory), 2u);

    // Tracking runs: the hooked main window registers the play, the tick credits it.
    announce(kKeptSong);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return stats->StatsQuery(kKeptSong.c_str(), &out) && out.playCount == 4; }, 3000));
    host.setPlaying(kPlaying);
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return stats->StatsQuery(kKeptSong.c_str(), &out) && out.rating > 50; }, 3000));
    host.setPlaying(kStopped);

    d.quit();
    FreeLibrary(module);
    const std::wstring text = textOf(readFileBytes(listPath()));
    EXPECT_NE(text.find(L"total=1\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"song0path=" + kKeptSong + L"\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"song0playcount=4\r\n"), std::wstring::npos);
}

TEST_F(PluginTracking, AQuitAfterQuitOrWithoutInitWritesNothing) {
    putKeptSongList();
    const std::string written = readFileBytes(listPath());
    {
        HMODULE module = nullptr;
        const PluginDescriptorView d = loadUnfilled(module);
        ASSERT_TRUE(d);
        d.fillHostFields(host.mainWindow(), nullptr, nullptr);
        SongStats out{};
        ASSERT_TRUE(statsTableOf(module)->StatsQuery(kKeptSong.c_str(), &out)) << "the list was read";
        d.quit();
        FreeLibrary(module);
        host.destroy();
    }
    EXPECT_EQ(readFileBytes(listPath()), written) << "a quit without init writes nothing";
    EXPECT_EQ(GetFileAttributesW((listPath() + L".bak").c_str()), INVALID_FILE_ATTRIBUTES);

    startHost();
    const PluginDescriptorView d = host.plugins().at(0).descriptor;
    host.quitPlugins();
    const std::string saved = readFileBytes(listPath());
    const std::string backup = readFileBytes(listPath() + L".bak");
    EXPECT_NE(textOf(saved).find(L"song0path=" + kKeptSong + L"\r\n"), std::wstring::npos);
    d.quit();
    d.quit();
    EXPECT_EQ(readFileBytes(listPath()), saved) << "a second quit must not write the released store";
    EXPECT_EQ(readFileBytes(listPath() + L".bak"), backup);
}

TEST_F(PluginTracking, PlaysAreCountedCreditedAndKeptAcrossARestart) {
    startHost();
    const std::wstring song = dataFolder + L"\\\x039A\x03B1\x03BB\x03B7\x03BC\x03AD\x03C1\x03B1 \x65E5\x672C.wav";
    touch(song, 5000);
    SongStats stats{};

    announce(song);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return query(song, stats); }, 3000)) << "registered by the 1 ms timer";
    EXPECT_EQ(stats.playCount, 1);
    EXPECT_EQ(stats.rating, 0);
    EXPECT_NE(stats.firstPlayHigh, 0u);

    // A notification without a path registers nothing and still reaches the host.
    SendMessageW(host.mainWindow(), protocol::kPlayerMessage, 0, protocol::kNotifyFileStartedPlaying);
    announce(song);
    ReferenceHost::pumpUntil([&] { return query(song, stats) && stats.playCount == 2; }, 3000);
    EXPECT_EQ(stats.playCount, 2);

    // Long enough to pass the survival test at quit (a new song needs a rating above 3).
    host.setPlaying(1);
    ReferenceHost::pump(5500);
    host.setPlaying(3);  // paused: nothing more is credited
    ASSERT_TRUE(query(song, stats));
    const std::int32_t credited = stats.rating;
    EXPECT_GE(credited, 4);
    EXPECT_LE(credited, 6);
    EXPECT_EQ(stats.playLength, credited);
    ReferenceHost::pump(1500);
    ASSERT_TRUE(query(song, stats));
    EXPECT_EQ(stats.rating, credited);

    host.quitPlugins();
    const std::string bytes = readFileBytes(pluginFolder + L"\\ml_ranqo_list.ini");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE")) << "written as UTF-16 with its mark";
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    EXPECT_NE(text.find(L"song0path=" + song), std::wstring::npos) << "the Unicode path survives";
    EXPECT_NE(text.find(L"song0title=\x039A\x03B1\x03BB\x03B7\x03BC\x03AD\x03C1\x03B1 \x65E5\x672C\r\n"),
              std::wstring::npos)
        << "and so does the title the host gave";
    const SongStats beforeRestart = stats;

    restartHost();
    ASSERT_TRUE(query(song, stats));
    EXPECT_EQ(stats.playCount, 2);
    EXPECT_EQ(stats.playLength, credited);
    EXPECT_EQ(stats.lastPlayLow, beforeRestart.lastPlayLow);
    EXPECT_EQ(stats.lastPlayHigh, beforeRestart.lastPlayHigh);
    EXPECT_EQ(stats.firstPlayLow, beforeRestart.firstPlayLow);
    EXPECT_EQ(stats.firstPlayHigh, beforeRestart.firstPlayHigh);
    EXPECT_GE(stats.rating, credited - 1) << "a minute's decay at most";
    EXPECT_LE(stats.rating, credited);
}

bool roundTripsThroughAnsi(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), size, nullptr, nullptr);
    wchar_t back[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, back, MAX_PATH * 2);
    return text == back;
}

TEST_F(PluginTracking, APluginFolderOutsideTheAnsiCodePageIsReadAndWritten) {
    const std::wstring known = dataFolder + L"\\known.wav";
    touch(known, 2000);
    for (const wchar_t* name : {L"\x03A0\x03C1\x03CC\x03C3\x03B8\x03B5\x03C4\x03B1", L"\x63D2\x4EF6"}) {
        const std::wstring folder = root + L"\\" + name;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((pluginFolder + L"\\ml_ranqo.dll").c_str(), (folder + L"\\ml_ranqo.dll").c_str(), FALSE));
        EXPECT_FALSE(roundTripsThroughAnsi(folder)) << "the host's 8-bit answer must name no folder here";
        const std::wstring list = folder + L"\\ml_ranqo_list.ini";
        ASSERT_TRUE(writeFileBytes(list, utf16File(L"[ml_ex]\r\ntotal=1\r\nsecs=" + localMinutes() + L"\r\nsong0path=" + known + L"\r\nsong0plen=" +
                                                   std::to_wstring(known.size()) + L"\r\nsong0hash=" +
                                                   std::to_wstring(hashOf(known)) +
                                                   L"\r\nsong0rating=500\r\nsong0playcount=7\r\n")));
        HostOptions options;
        options.pluginDirectory = folder;
        options.dataDirectory = dataFolder;
        options.show = false;
        ASSERT_TRUE(host.create(options));
        ASSERT_EQ(host.loadPlugins(), 1u);
        SongStats stats{};
        ASSERT_TRUE(query(known, stats)) << "the list was read";
        EXPECT_EQ(stats.playCount, 7);
        announce(known);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return query(known, stats) && stats.playCount == 8; }, 3000));
        host.quitPlugins();
        host.destroy();
        const std::string bytes = readFileBytes(list);
        const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
        EXPECT_NE(text.find(L"\r\nsong0playcount=8\r\n"), std::wstring::npos) << "the list was written";
    }
}

// The player's data folder below a user name in another script: the host's 8-bit answer
// names no folder, and the history is found by what the code page made of each name.
TEST_F(PluginTracking, APlayHistoryInAFolderOutsideTheAnsiCodePageIsImported) {
    for (const wchar_t* name : {L"\x0394\x03B5\x03B4\x03BF\x03BC\x03AD\x03BD\x03B1", L"\x6570\x636E"}) {
        dataFolder = root + L"\\" + name + L"\\Player";
        ASSERT_TRUE(CreateDirectoryW((root + L"\\" + name).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(dataFolder.c_str(), nullptr));
        EXPECT_FALSE(roundTripsThroughAnsi(dataFolder)) << "the host's 8-bit answer must name no folder here";
        putHistory();
        startHost();
        SongStats stats{};
        ASSERT_TRUE(query(kHistorySong, stats)) << "the history was read";
        EXPECT_EQ(stats.playCount, 5);
        EXPECT_EQ(stats.playLength, 500);
        host.quitPlugins();
        host.destroy();
    }
}

// Two pages, the second one no-access: a path placed at the end of the first page either ends
// there or runs into memory that faults when read.
class GuardedText {
public:
    GuardedText() {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD previous = 0;
        if (base) VirtualProtect(base + page, page, PAGE_NOACCESS, &previous);
    }
    ~GuardedText() {
        if (base) VirtualFree(base, 0, MEM_RELEASE);
    }
    // The text's units end exactly at the no-access page; with a terminator, it is the last unit.
    const wchar_t* place(const std::wstring& text, bool terminated, std::size_t byteOffset = 0) {
        const std::size_t bytes = (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t) + byteOffset;
        char* at = base + page - bytes;
        std::memcpy(at, text.c_str(), (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        return reinterpret_cast<const wchar_t*>(at);
    }
    char* base = nullptr;
    std::size_t page = 0;
};

TEST_F(PluginTracking, APathRunningIntoUnreadableMemoryRegistersNothing) {
    startHost();
    const std::wstring song = dataFolder + L"\\edge.wav";
    touch(song, 3000);
    GuardedText guarded;
    ASSERT_NE(guarded.base, nullptr);
    SongStats stats{};
    // Unterminated, at an even and at an odd address: no crash, nothing registered.
    for (std::size_t offset : {0u, 1u}) {
        const wchar_t* text = guarded.place(song, false, offset);
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(text), protocol::kNotifyFileStartedPlaying);
        ReferenceHost::pump(100);
        EXPECT_FALSE(query(song, stats)) << offset;
    }
    // The same text ending right before the page: registered.
    SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(guarded.place(song, true)),
                 protocol::kNotifyFileStartedPlaying);
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return query(song, stats); }, 3000));

    // A terminated path longer than any the file functions accept is no path either.
    std::vector<wchar_t> huge(40000, L'a');
    huge.back() = L'\0';
    SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(huge.data()), protocol::kNotifyFileStartedPlaying);
    ReferenceHost::pumpUntil([&] { return query(std::wstring(huge.data()), stats); }, 500);
    EXPECT_FALSE(query(std::wstring(huge.data()), stats));
}

// Other plug-ins hand both stats functions their texts by pointer, as the host hands the play
// notification its path: a text that runs into unreadable memory, or goes on past the longest
// path, is answered "not found" or changes nothing, and the player runs on.
TEST_F(PluginTracking, StatsCallsWithATextRunningIntoUnreadableMemoryAnswerNothingAndChangeNothing) {
    putKeptSongList();
    startHost();
    GuardedText guarded;
    ASSERT_NE(guarded.base, nullptr);
    std::vector<wchar_t> huge(40000, L'a');
    huge.back() = L'\0';
    const std::wstring moved = L"D:\\Moved\\kept.mp3";
    for (std::size_t offset : {0u, 1u}) {
        SongStats stats{};
        stats.playCount = -7;
        EXPECT_FALSE(table().StatsQuery(guarded.place(kKeptSong, false, offset), &stats)) << offset;
        EXPECT_EQ(stats.playCount, -7) << "left untouched";
        table().PathRewrite(guarded.place(kKeptSong, false, offset), moved.c_str(), kRewriteWhole);
        table().PathRewrite(kKeptSong.c_str(), guarded.place(moved, false, offset), kRewriteWhole);
    }
    EXPECT_FALSE(table().StatsQuery(huge.data(), nullptr));
    table().PathRewrite(huge.data(), moved.c_str(), kRewriteWhole);
    table().PathRewrite(L"kept", huge.data(), kRewriteKeepFile);
    SongStats stats{};
    EXPECT_FALSE(query(moved, stats)) << "no rewrite took place";
    ASSERT_TRUE(query(kKeptSong, stats));
    EXPECT_EQ(stats.playCount, 3);

    // The same texts ending right before the page are whole texts.
    stats = SongStats{};
    EXPECT_TRUE(table().StatsQuery(guarded.place(kKeptSong, true), &stats));
    EXPECT_EQ(stats.playCount, 3);
    table().PathRewrite(kKeptSong.c_str(), guarded.place(moved, true), kRewriteWhole);
    EXPECT_TRUE(query(moved, stats));
    table().PathRewrite(guarded.place(moved, true), kKeptSong.c_str(), kRewriteWhole);
    EXPECT_TRUE(query(kKeptSong, stats));
    EXPECT_FALSE(query(moved, stats));
}

}  // namespace
