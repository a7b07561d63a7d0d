// The list file across crashes, hand renames, locks and a second host on the same folder,
// seen through the real DLL in the reference host: no list and no session is lost.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "test_support_win32.h"

namespace {

// One song group as a save of ours writes it.
std::wstring groupText(int i, const std::wstring& path, int rating, int playCount) {
    const std::wstring g = L"song" + std::to_wstring(i);
    return g + L"rating=" + std::to_wstring(rating) + L"\r\n" + g + L"old=0\r\n" + g + L"title=" + path + L"\r\n" + g +
           L"path=" + path + L"\r\n" + g + L"tlen=" + std::to_wstring(path.size()) + L"\r\n" + g + L"plen=" +
           std::to_wstring(path.size()) + L"\r\n" + g + L"hash=" + std::to_wstring(hashOf(path)) + L"\r\n" + g +
           L"playcount=" + std::to_wstring(playCount) + L"\r\n" + g + L"playlength=100\r\n" + g + L"createdh=0\r\n" +
           g + L"createdl=1\r\n";
}

// Whether a module is still mapped at that address, without taking a reference on it.
bool loaded(HMODULE module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(module), &found) &&
           found == module;
}

DWORD WINAPI releaseInThreeSeconds(void* handle) {
    Sleep(3000);
    CloseHandle(static_cast<HANDLE>(handle));
    return 0;
}

class ListFileSessions : public HostFixture {
protected:
    std::wstring list() const { return pluginFolder + L"\\ml_ranqo_list.ini"; }
    std::wstring song(int i) const { return dataFolder + L"\\song" + std::to_wstring(i) + L".wav"; }
    // A whole list of the songs first..last-1, each with play count 10 + its number.
    std::string listOf(int first, int last, int plays = 40) const {
        std::wstring groups;
        for (int i = first; i < last; ++i) groups += groupText(i - first, song(i), 500, 10 + i);
        return utf16File(L"[ml_ex]\r\nplays=" + std::to_wstring(plays) + L"\r\ntotal=" + std::to_wstring(last - first) +
                         L"\r\nsecs=" + localMinutes() + L"\r\n" + groups);
    }
    StatsTable& stats() { return *statsTableOf(host.plugins().at(0).module); }
    // The play count the plug-in holds for the song, or -1 when it holds none.
    int playCount(const std::wstring& path) {
        SongStats out{};
        return stats().StatsQuery(path.c_str(), &out) ? out.playCount : -1;
    }
    void announce(const std::wstring& path) {
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()), protocol::kNotifyFileStartedPlaying);
    }
    void playOnce(const std::wstring& path) {
        const int before = playCount(path);
        announce(path);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return playCount(path) == (before < 0 ? 1 : before + 1); }, 3000));
    }
    void quit() {
        host.quitPlugins();
        host.destroy();
    }
    void quitWithTheListHeld(const std::string& written);
    std::vector<std::wstring> pluginFolderFiles() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((pluginFolder + L"\\ml_ranqo_list*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
};

TEST_F(ListFileSessions, AListLostBetweenTheStepsOfASwapComesBackWhole) {
    // What a crash between the renames of a swap leaves (or a user's rename): no list, the
    // previous one as the backup, maybe the new one under a temporary name of a process that
    // is gone, whole or cut short.
    const std::string newer = listOf(0, 6);
    std::string cut = newer;
    cut.resize(cut.size() * 2 / 3);
    struct Case {
        const char* name;
        std::string backup;     // empty: none
        std::string temporary;  // empty: none
        int songs;
    };
    const std::vector<Case> cases{
        {"list renamed to .bak by hand", listOf(0, 5), "", 5},
        {"killed between the renames", listOf(0, 5), newer, 6},
        {"killed while writing", listOf(0, 5), cut, 5},
        {"only a whole temporary file", "", newer, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(list().c_str());
        DeleteFileW((list() + L".bak").c_str());
        if (!c.backup.empty()) {
            ASSERT_TRUE(writeFileBytes(list() + L".bak", c.backup));
        }
        Sleep(30);  // the temporary file is the newer one
        if (!c.temporary.empty()) {
            ASSERT_TRUE(writeFileBytes(list() + L".fffffff0-12ab-0.tmp", c.temporary));
        }
        for (int start = 0; start < 2; ++start) {
            startHost();
            for (int i = 0; i < 6; ++i) EXPECT_EQ(playCount(song(i)), i < c.songs ? 10 + i : -1) << "start " << start;
            for (const std::wstring& name : pluginFolderFiles())
                EXPECT_EQ(name.find(L".tmp"), std::wstring::npos) << "start " << start << ": a leftover stays";
            quit();
        }
        EXPECT_FALSE(readFileBytes(list()).empty());
    }
}

// The second host of TwoHostsOnOneFolderKeepBothSessions, run as a process of its own.
TEST(ListFileSecondHost, DISABLED_PlaysOneSongAndQuits) {
    wchar_t folder[MAX_PATH] = {}, data[MAX_PATH] = {}, songs[4 * MAX_PATH] = {};
    ASSERT_TRUE(GetEnvironmentVariableW(L"RANQO_SECOND_HOST_PLUGINS", folder, MAX_PATH));
    ASSERT_TRUE(GetEnvironmentVariableW(L"RANQO_SECOND_HOST_DATA", data, MAX_PATH));
    ASSERT_TRUE(GetEnvironmentVariableW(L"RANQO_SECOND_HOST_SONGS", songs, 4 * MAX_PATH));
    ReferenceHost host;
    HostOptions options;
    options.pluginDirectory = folder;
    options.dataDirectory = data;
    options.show = false;
    ASSERT_TRUE(host.create(options));
    ASSERT_EQ(host.loadPlugins(), 1u);
    StatsTable* stats = statsTableOf(host.plugins().at(0).module);
    ASSERT_NE(stats, nullptr);
    // Each ';'-separated path played once; the last one long enough to be kept as a new song.
    std::wstring rest = songs;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        const std::wstring path = rest.substr(0, end);
        rest = end == std::wstring::npos ? L"" : rest.substr(end + 1);
        SongStats before{};
        const int count = stats->StatsQuery(path.c_str(), &before) ? before.playCount : 0;
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()), protocol::kNotifyFileStartedPlaying);
        ASSERT_TRUE(ReferenceHost::pumpUntil(
            [&] {
                SongStats now{};
                return stats->StatsQuery(path.c_str(), &now) && now.playCount == count + 1;
            },
            3000));
    }
    host.setPlaying(kPlaying);
    ReferenceHost::pump(5500);
    host.quitPlugins();
    host.destroy();
}

TEST_F(ListFileSessions, TwoHostsOnOneFolderKeepBothSessions) {
    ASSERT_TRUE(writeFileBytes(list(), listOf(0, 2)));
    for (int i = 0; i < 4; ++i) touch(song(i), 4000);
    startHost();
    playOnce(song(0));  // both hosts play song 0
    playOnce(song(2));  // this host's new song
    host.setPlaying(kPlaying);

    // The second host starts from the same list, plays song 0 and its own new song 3, and
    // quits first, while this one goes on playing.
    SetEnvironmentVariableW(L"RANQO_SECOND_HOST_PLUGINS", pluginFolder.c_str());
    SetEnvironmentVariableW(L"RANQO_SECOND_HOST_DATA", dataFolder.c_str());
    SetEnvironmentVariableW(L"RANQO_SECOND_HOST_SONGS", (song(0) + L";" + song(3)).c_str());
    wchar_t self[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=ListFileSecondHost.DISABLED_PlaysOneSongAndQuits";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION second{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &second));
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return WaitForSingleObject(second.hProcess, 0) == WAIT_OBJECT_0; }, 60000));
    DWORD exitCode = 1;
    GetExitCodeProcess(second.hProcess, &exitCode);
    CloseHandle(second.hProcess);
    CloseHandle(second.hThread);
    ASSERT_EQ(exitCode, 0u) << "the second host's run failed";
    ReferenceHost::pump(1000);  // song 2 has played long enough to be kept
    quit();

    startHost();
    EXPECT_EQ(playCount(song(0)), 10 + 2) << "both hosts' plays";
    EXPECT_EQ(playCount(song(1)), 11);
    EXPECT_EQ(playCount(song(2)), 1) << "this host's new song";
    EXPECT_EQ(playCount(song(3)), 1) << "the second host's new song";
    const std::wstring text = textOf(readFileBytes(list()));
    EXPECT_NE(text.find(L"\r\nplays=44\r\n"), std::wstring::npos) << "40 and two plays of each host";
}

TEST_F(ListFileSessions, AListHeldOpenForThreeSecondsAtStartLosesNoPlay) {
    ASSERT_TRUE(writeFileBytes(list(), listOf(0, 3)));
    touch(song(1), 4000);
    // An indexer holds the list without sharing for 3 s, starting before the host does.
    HANDLE held = CreateFileW(list().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE releaser = CreateThread(nullptr, 0, releaseInThreeSeconds, held, 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    startHost();
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
    EXPECT_EQ(playCount(song(0)), 10) << "the list was read once the lock ended";
    playOnce(song(1));
    quit();
    startHost();
    EXPECT_EQ(playCount(song(0)), 10);
    EXPECT_EQ(playCount(song(1)), 12);
    EXPECT_EQ(playCount(song(2)), 12);
}

// The list of songs 0..9 as a save of ours writes it at first: every key of every group,
// then "total" and "secs".
std::string listWrittenWhole(const std::function<std::wstring(int)>& song) {
    TempFolder scratch(L"whole");
    const std::u16string path = scratch.file(L"ml_ranqo_list.ini");
    Win32ListFileStorage storage;
    Services services = {};
    services.localNow = [] { return FileTime::from(localNow()); };
    PluginState state;
    state.listFilePath = path;
    for (int i = 0; i < 10; ++i) {
        auto record = std::make_unique<SongRecord>();
        const std::wstring p = song(i);
        record->path.assign(p.begin(), p.end());
        record->title = u"Song";
        record->pathHash = PathHash(record->path);
        record->rating = 500;
        record->playCount = 10 + i;
        record->dirty = 1;
        state.songs.append(std::move(record));
    }
    EXPECT_TRUE(saveListFile(state, services, storage));
    return readFileBytes(scratch.path + L"\\ml_ranqo_list.ini");
}

std::string utf16beOf(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// Lists cut short by another tool, in a form the reader cannot make out, or in another code
// page: the real DLL keeps their whole songs, keeps the file as it was beside the list before
// its first save writes over it, and the next start finds the songs again.
TEST_F(ListFileSessions, CutAndUnreadableListsKeepTheirWholeSongsAndAreKeptAsideOnce) {
    const std::string whole = listWrittenWhole([&](int i) { return song(i); });
    const std::wstring text = textOf(whole);
    const auto cutAt = [&](const wchar_t* key, std::size_t more = 0) {
        const std::size_t at = text.find(key);
        EXPECT_NE(at, std::wstring::npos) << key;
        return utf16File(text.substr(0, at + more));
    };
    std::wstring headless = text;
    headless.erase(0, headless.find(L"\r\n") + 2);
    // A title written in the Cyrillic code page, read in whatever this one is.
    const std::string cyrillicTitle = "\xCF\xE5\xF1\xED\xFF";
    const std::wstring song0 = song(0);
    const std::wstring minutes = localMinutes();
    const std::string eightBit = "[ml_ex]\r\ntotal=1\r\nsecs=" + std::string(minutes.begin(), minutes.end()) +
                                 "\r\nsong0tlen=5\r\nsong0title=" + cyrillicTitle + "\r\nsong0plen=" +
                                 std::to_string(song0.size()) + "\r\nsong0path=" + std::string(song0.begin(), song0.end()) +
                                 "\r\nsong0hash=" + std::to_string(hashOf(song0)) + "\r\nsong0rating=500\r\nsong0playcount=10\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int songs;
    };
    const Case cases[] = {
        {"cut inside a key", cutAt(L"song5path=", 6), 5},
        {"cut between keys", cutAt(L"song5hash="), 5},
        {"cut inside a group, at its last value", cutAt(L"song5createdl=", 15), 5},
        {"cut between groups", cutAt(L"song6rating="), 6},
        {"cut before total", cutAt(L"total="), 10},
        {"UTF-16 big-endian without a mark", utf16beOf(text), 0},
        {"no section header", utf16File(headless), 0},
        {"8-bit, in another code page", eightBit, 1},
    };
    ASSERT_NE(GetACP(), 1251u) << "the 8-bit case needs a code page other than the list's";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::wstring& name : pluginFolderFiles()) DeleteFileW((pluginFolder + L"\\" + name).c_str());
        ASSERT_TRUE(writeFileBytes(list(), c.bytes));
        startHost();
        for (int i = 0; i < 10; ++i) EXPECT_EQ(playCount(song(i)), i < c.songs ? 10 + i : -1) << i;
        quit();
        EXPECT_EQ(readFileBytes(list() + L".damaged"), c.bytes) << "the file as it was, beside the list";
        const std::wstring saved = textOf(readFileBytes(list()));
        EXPECT_NE(saved.find(L"\r\ntotal=" + std::to_wstring(c.songs) + L"\r\n"), std::wstring::npos);
        startHost();
        for (int i = 0; i < 10; ++i) EXPECT_EQ(playCount(song(i)), i < c.songs ? 10 + i : -1) << i;
        quit();
        std::vector<std::wstring> names = pluginFolderFiles();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"ml_ranqo_list.ini", L"ml_ranqo_list.ini.bak",
                                                    L"ml_ranqo_list.ini.damaged"}))
            << "kept once: the list is whole now";
    }
}

// A list held by another program at quit for longer than the save waits (a scanner, a sync
// tool), readable but not to be replaced: quit comes back at once while the save waits beside
// the player; the save it finished is kept beside the list, and the next start puts it in
// place. No play of the session is lost, and none counts twice.
// A run that plays song 1 once and quits while another program holds the list open, so that
// its save cannot be put in place: it finishes the save beside the list and keeps a record.
void ListFileSessions::quitWithTheListHeld(const std::string& written) {
    ASSERT_TRUE(writeFileBytes(list(), written));
    startHost();
    playOnce(song(1));
    const HMODULE module = host.plugins().at(0).module;
    HANDLE held = CreateFileW(list().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The player's thread waits a few hundred milliseconds for a lock; the save's own wait is
    // seconds longer. Far below the one and far above the other: no measure of speed.
    const ULONGLONG before = GetTickCount64();
    quit();
    EXPECT_LT(GetTickCount64() - before, 2000u) << "quit is not held by the lock";
    EXPECT_TRUE(loaded(module)) << "the lock is waited for beside the player, not on its thread";
    for (int waited = 0; loaded(module) && waited < 20000; waited += 50) Sleep(50);
    CloseHandle(held);
    ASSERT_FALSE(loaded(module)) << "the save's wait has its bound";
}

TEST_F(ListFileSessions, AQuitWhoseRenameIsRefusedByAHeldHandleLosesNoPlay) {
    // Made once: a second rendering may fall in the next minute and differ in its "secs".
    const std::string written = listOf(0, 3);
    quitWithTheListHeld(written);
    if (HasFatalFailure()) return;
    EXPECT_EQ(readFileBytes(list()), written) << "the list stays whole";
    bool kept = false;
    for (const std::wstring& name : pluginFolderFiles()) kept |= name.find(L".tmp") != std::wstring::npos;
    EXPECT_TRUE(kept) << "the finished save is kept beside the list";

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the next start" : "the start after its quit");
        startHost();
        EXPECT_EQ(playCount(song(0)), 10);
        EXPECT_EQ(playCount(song(1)), 12);
        EXPECT_EQ(playCount(song(2)), 12);
        EXPECT_NE(textOf(readFileBytes(list())).find(L"\r\nsong1playcount=12\r\n"), std::wstring::npos)
            << "the kept save is the list again";
        for (const std::wstring& name : pluginFolderFiles())
            EXPECT_EQ(name.find(L".tmp"), std::wstring::npos) << "nothing left beside the list";
        quit();
    }
}

// A start that put the kept save in place and was cut off (killed, a power cut) before it
// removed the run's record: the list is that save, which holds the run already, so the start
// after it adds nothing again.
TEST_F(ListFileSessions, ARecordLeftByAStartCutOffAfterItTookTheSaveBackIsNotAddedAgain) {
    quitWithTheListHeld(listOf(0, 3));
    if (HasFatalFailure()) return;
    const std::wstring name = list();
    const std::u16string path(name.begin(), name.end());
    Win32ListFileStorage storage;
    const std::vector<ListFileStorage::KeptFile> records = storage.sessionRecords(path);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<ListFileStorage::KeptFile> saves = storage.unplacedSaves(path);
    ASSERT_EQ(saves.size(), 1u);
    // What such a start leaves: the save put in place as the start puts it, the record kept.
    ASSERT_TRUE(storage.adoptSave(path, saves[0].path));
    ASSERT_EQ(storage.sessionRecords(path).size(), 1u);

    startHost();
    EXPECT_EQ(playCount(song(0)), 10);
    EXPECT_EQ(playCount(song(1)), 12) << "the run's play is not counted twice";
    EXPECT_EQ(playCount(song(2)), 12);
    EXPECT_TRUE(storage.sessionRecords(path).empty()) << "the record is seen to be taken in, and goes";
    quit();
    EXPECT_NE(textOf(readFileBytes(name)).find(L"\r\nsong1playcount=12\r\n"), std::wstring::npos);
}

// A save that meets a lock fails and leaves the list whole; the next save, once the lock is
// gone, writes everything (the storage and the core as the autosave and quit use them).
TEST(ListFileLockedSave, ASaveThatFailsUnderALockIsDoneByTheNextOne) {
    TempFolder folder(L"locked");
    const std::u16string path = folder.file(L"ml_ranqo_list.ini");
    Win32ListFileStorage storage;
    storage.setLockWait(200);
    Services services = {};
    services.localNow = [] { return FileTime::from(0x01DA000000000000ull); };
    services.ansiToUtf16 = [](std::string_view s) { return std::u16string(s.begin(), s.end()); };

    PluginState state;
    state.listFilePath = path;
    loadListFile(state, services, storage);
    auto record = std::make_unique<SongRecord>();
    record->path = u"C:\\a.mp3";
    record->title = u"a";
    record->rating = 50;
    record->listFileIndex = -1;
    record->dirty = 1;
    state.songs.append(std::move(record));
    ASSERT_TRUE(snapshotListFile(state, services, storage));
    const std::string first = readFileBytes(folder.path + L"\\ml_ranqo_list.ini");

    state.songs.get(0)->rating = 80;
    HANDLE held = CreateFileW((folder.path + L"\\ml_ranqo_list.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(snapshotListFile(state, services, storage));
    CloseHandle(held);
    EXPECT_EQ(readFileBytes(folder.path + L"\\ml_ranqo_list.ini"), first) << "the list stays whole";
    ASSERT_TRUE(snapshotListFile(state, services, storage)) << "the next autosave writes it";
    ASSERT_TRUE(saveListFile(state, services, storage));

    PluginState back;
    back.listFilePath = path;
    loadListFile(back, services, storage);
    ASSERT_EQ(back.songs.count(), 1);
    EXPECT_EQ(back.songs.get(0)->rating, 80);
}

}  // namespace
