// A list larger than any free run of this process's address space, as a long-running 32-bit
// player's is cut up, through the real DLL in the reference host: the start takes it whole,
// an autosave on the worker writes it and the quit writes it, each byte for byte what the
// tests' walk over the whole text writes. The address space is cut into runs of a fraction of
// the list's size before the DLL's init; the oracle runs after it is whole again.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/list_file_keys.h"
#include "persist/ini_codec.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "steered_timers_win32.h"
#include "test_support_win32.h"
#include "tests/oracle/list_file_text_pass.h"
#include "win32/platform_services_win32.h"

namespace {

constexpr std::size_t kGranularity = 64u << 10;
// Each free run left: the start's pieces of 16 MB fit, half the list does not.
constexpr std::size_t kGap = 24u << 20;
constexpr int kSongs = 80000;  // about 70 MB
// The runs left free: room for the store and the saves' pieces many times over.
constexpr std::size_t kRuns = 24;

// Holds all of this process's free address space but kRuns runs of kGap less a guard: every
// run free at the start is reserved (in blocks of kGap, then smaller ones), and kRuns blocks
// of kGap are let go again but for their first 64 KB, which keeps each apart from its
// neighbours. The other blocks stay reserved whole, so that what the DLL allocates meanwhile
// lies in the runs, and the space is whole again once they are let go.
class CutAddressSpace {
public:
    CutAddressSpace() = default;
    CutAddressSpace(const CutAddressSpace&) = delete;
    CutAddressSpace& operator=(const CutAddressSpace&) = delete;
    ~CutAddressSpace() { release(); }

    void cut() {
        std::vector<void*> gaps;
        for (void* block; (block = VirtualAlloc(nullptr, kGap, MEM_RESERVE, PAGE_NOACCESS));) gaps.push_back(block);
        for (std::size_t size = kGap / 2; size >= kGranularity; size /= 2)
            for (void* block; (block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));) held.push_back(block);
        for (void* block : gaps) {
            if (runs == kRuns) {
                held.push_back(block);
                continue;
            }
            VirtualFree(block, 0, MEM_RELEASE);
            if (void* guard = VirtualAlloc(block, kGranularity, MEM_RESERVE, PAGE_NOACCESS)) held.push_back(guard);
            ++runs;
        }
    }
    void release() {
        for (void* block : held) VirtualFree(block, 0, MEM_RELEASE);
        held.clear();
    }
    std::size_t runsLeft() const { return runs; }

    static std::size_t largestFreeRun() {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        std::size_t largest = 0;
        for (auto* at = static_cast<char*>(info.lpMinimumApplicationAddress);
             at < static_cast<char*>(info.lpMaximumApplicationAddress);) {
            MEMORY_BASIC_INFORMATION region{};
            if (!VirtualQuery(at, &region, sizeof region)) break;
            if (region.State == MEM_FREE) largest = std::max<std::size_t>(largest, region.RegionSize);
            at = static_cast<char*>(region.BaseAddress) + region.RegionSize;
        }
        return largest;
    }

private:
    std::vector<void*> held;
    std::size_t runs = 0;
};

using steered::autosaveProc;
using steered::threadsStarted;
using steered::tickProc;
// What the DLL would tell the user, noted instead of shown.
std::vector<std::wstring> notices;

// What the DLL would tell the user (a list it could not take), noted instead of shown.
int WINAPI notedMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    notices.emplace_back(text ? text : L"");
    return IDOK;
}

std::wstring songPathOf(int i) { return L"C:\\Music\\Artist " + std::to_wstring(i % 700) + L"\\Track " + std::to_wstring(i) + L".mp3"; }

// A list as our saves write it, streamed to the file: built whole it would need a block of
// its size in this process too.
bool writeBigList(const std::wstring& file) {
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    std::wstring text = L"\xFEFF[ml_ex]\r\nplays=400\r\nplaytime=90000\r\n";
    for (const std::u16string_view width : kWidthKeys) text += std::wstring(width.begin(), width.end()) + L"=120\r\n";
    bool ok = true;
    const auto flush = [&](bool always) {
        if (!always && text.size() < (1u << 20)) return;
        DWORD written = 0;
        const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        ok = ok && WriteFile(out, text.data(), bytes, &written, nullptr) && written == bytes;
        text.clear();
    };
    const auto key = [&](const std::wstring& g, const wchar_t* k, const std::wstring& v) { text += g + k + L"=" + v + L"\r\n"; };
    for (int i = 0; i < kSongs; ++i) {
        const std::wstring g = L"song" + std::to_wstring(i);
        const std::wstring path = songPathOf(i);
        const std::wstring title = L"Track " + std::to_wstring(i) + L" of a long evening";
        key(g, L"rating", std::to_wstring(100 + i % 900));
        key(g, L"old", L"0");
        key(g, L"title", title);
        key(g, L"path", path);
        key(g, L"tlen", std::to_wstring(title.size()));
        key(g, L"plen", std::to_wstring(path.size()));
        key(g, L"hash", std::to_wstring(hashOf(path)));
        key(g, L"playcount", std::to_wstring(10 + i % 50));
        key(g, L"playlength", std::to_wstring(2000 + i));
        key(g, L"size", std::to_wstring(4000 + i % 3000));
        key(g, L"songlen", std::to_wstring(180 + i % 200));
        key(g, L"fplayh", L"30000000");
        key(g, L"fplayl", std::to_wstring(i));
        key(g, L"lplayh", L"30000001");
        key(g, L"lplayl", std::to_wstring(i));
        key(g, L"createdh", L"29000000");
        key(g, L"createdl", std::to_wstring(i));
        flush(false);
    }
    text += L"total=" + std::to_wstring(kSongs) + L"\r\n";
    // An hour ahead: a save "in the future" ages nothing, whatever minute the load falls in.
    text += L"secs=" + std::to_wstring(static_cast<std::int32_t>(localNow() / 600000000ull + 60)) + L"\r\n";
    text += L"[other player]\r\nkept=as it was\r\n";
    flush(true);
    return CloseHandle(out) && ok;
}

// The value of a setting of ours as the file holds it (its last line of that name).
std::int64_t settingOf(const std::string& bytes, const std::wstring& name) {
    const std::wstring needle = L"\r\n" + name + L"=";
    std::string raw(reinterpret_cast<const char*>(needle.data()), needle.size() * sizeof(wchar_t));
    const std::size_t at = bytes.rfind(raw);
    if (at == std::string::npos || at % 2) return -1;
    std::int64_t value = 0;
    for (std::size_t i = at + raw.size(); i + 1 < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && bytes[i + 1] == 0;
         i += 2)
        value = value * 10 + (bytes[i] - '0');
    return value;
}

// The file the walk over the whole text of `before` writes for the state: with the save time
// and the totals that `written` holds, which the clock and the tick decided.
std::string oracleWrite(const std::string& before, PluginState& state, const std::string& written) {
    state.totals.plays = static_cast<std::int32_t>(settingOf(written, L"plays"));
    state.totals.playTime = static_cast<std::int32_t>(settingOf(written, L"playtime"));
    const FileTime now = FileTime::from(static_cast<std::uint64_t>(settingOf(written, L"secs")) * kFileTimeUnitsPerMinute);
    std::vector<std::int32_t> writtenAs;
    const ListFileWrites plan = planListFileWrites(state, now, writtenAs);
    std::u16string units((before.size() + 1) / 2, u'\0');
    std::memcpy(units.data(), before.data(), before.size());
    const DecodedUnits text = decodeProfileUnits(std::move(units), before.size(), platformServices().ansiToUtf16);
    std::string out;
    const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
        out += piece;
        return true;
    };
    bool changed = false;
    writeListFilePass(text.text, text.start, plan, &sink, 1u << 20, changed, 1, 1);
    return out;
}

// Where two lists part, as text around the first byte that differs (for a failure's message).
std::string whereTheyPart(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return "the same";
    const auto around = [&](const std::string& bytes) {
        std::string text;
        for (std::size_t i = (at > 200 ? at - 200 : 0) & ~std::size_t{1}; i + 1 < bytes.size() && i < at + 200; i += 2)
            text += bytes[i] == '\r' ? ' ' : bytes[i] == '\n' ? '|' : bytes[i];
        return text;
    };
    return "at byte " + std::to_string(at) + "\n  expected: " + around(a) + "\n  written:  " + around(b);
}

// A play the DLL counted, as the stats table answers it, put on the oracle's record.
void takePlay(PluginState& state, const std::wstring& path, const SongStats& stats) {
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        SongRecord& r = *state.songs.get(n);
        if (r.path != std::u16string(path.begin(), path.end())) continue;
        r.playCount = stats.playCount;
        r.rating = stats.rating;
        r.playLength = stats.playLength;
        r.lastPlayed = FileTime::from((std::uint64_t{stats.lastPlayHigh} << 32) | stats.lastPlayLow);
        r.firstPlayed = FileTime::from((std::uint64_t{stats.firstPlayHigh} << 32) | stats.firstPlayLow);
        r.dirty = 1;
        return;
    }
    ADD_FAILURE() << "no such song in the oracle's list";
}

class FragmentedAddressSpace : public HostFixture {
protected:
    void TearDown() override {
        space.release();
        if (module) {
            host.quitPlugins();
            host.destroy();
            FreeLibrary(module);
        }
        HostFixture::TearDown();
    }
    // Creates the host and loads the DLL, its imports steered, without its init.
    void open() {
        HostOptions options;
        options.pluginDirectory = pluginFolder;
        options.dataDirectory = dataFolder;
        options.show = false;
        ASSERT_TRUE(host.create(options));
        module = LoadLibraryW((pluginFolder + L"\\ml_ranqo.dll").c_str());
        ASSERT_TRUE(module);
        ASSERT_TRUE(steered::steer(module));
        ASSERT_TRUE(patchImport(module, "user32.dll", "MessageBoxW", reinterpret_cast<void*>(&notedMessageBox)));
    }
    SongStats stats(const std::wstring& path) {
        SongStats out{};
        out.playCount = -1;
        statsTableOf(module)->StatsQuery(path.c_str(), &out);
        return out;
    }
    // The host starts the file; then it plays for `seconds` ticks.
    void play(const std::wstring& path, int seconds) {
        const int before = stats(path).playCount;
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()),
                     protocol::kNotifyFileStartedPlaying);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return stats(path).playCount == before + 1; }, 5000));
        host.setPlaying(kPlaying);
        for (int s = 0; s < seconds; ++s) tickProc(nullptr, WM_TIMER, steered::kTickId, 0);
        host.setPlaying(kStopped);
    }
    // One autosave on the worker, run to its end as the ticks run it.
    void autosave() {
        autosaveProc(nullptr, WM_TIMER, steered::kAutosaveId, 0);
        ASSERT_FALSE(threadsStarted.empty()) << "the autosave ran on the worker";
        for (HANDLE thread : threadsStarted) {
            EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
            CloseHandle(thread);
        }
        threadsStarted.clear();
        tickProc(nullptr, WM_TIMER, steered::kTickId, 0);  // collects it
    }
    std::wstring list() const { return pluginFolder + L"\\ml_ranqo_list.ini"; }
    // Starts with the process's address space cut, when the only copy of the list is `file`
    // (a big list writeBigList wrote): every song comes back, and the user is told nothing.
    void startInACutSpaceFrom(const std::wstring& file) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
        const std::size_t listBytes = data.nFileSizeLow;
        ASSERT_NO_FATAL_FAILURE(open());
        space.cut();
        ASSERT_LT(CutAddressSpace::largestFreeRun(), listBytes / 2) << "no run of address space half the list's size";
        ASSERT_EQ(host.loadPlugins(), 1u);
        ReferenceHost::pump(50);
        EXPECT_TRUE(notices.empty()) << "the list was not taken: " << (notices.empty() ? L"" : notices[0]).c_str();
        EXPECT_EQ(stats(songPathOf(0)).playCount, 10);
        EXPECT_EQ(stats(songPathOf(kSongs - 1)).playCount, 10 + (kSongs - 1) % 50);
        space.release();
    }

    CutAddressSpace space;
    HMODULE module = nullptr;
};

TEST_F(FragmentedAddressSpace, AListLargerThanAnyFreeRunLoadsWholeAndIsWrittenByTheAutosaveAndTheQuit) {
    notices.clear();
    tickProc = autosaveProc = nullptr;
    ASSERT_TRUE(writeBigList(list()));
    const std::wstring before = root + L"\\before.ini", autosaved = root + L"\\autosaved.ini";
    ASSERT_TRUE(CopyFileW(list().c_str(), before.c_str(), FALSE));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(list().c_str(), GetFileExInfoStandard, &data));
    const std::size_t listBytes = data.nFileSizeLow;
    ASSERT_NO_FATAL_FAILURE(open());

    space.cut();
    ASSERT_EQ(space.runsLeft(), kRuns) << "room enough for the store, in runs";
    ASSERT_LT(CutAddressSpace::largestFreeRun(), listBytes / 2) << "no run of address space half the list's size";
    ASSERT_EQ(host.loadPlugins(), 1u);
    ASSERT_TRUE(tickProc && autosaveProc);
    ReferenceHost::pump(50);  // a list not taken is told on a timer of its own
    EXPECT_TRUE(notices.empty()) << "the list was not taken: " << (notices.empty() ? L"" : notices[0]).c_str();
    // Whole: the first song and the last.
    EXPECT_EQ(stats(songPathOf(0)).playCount, 10);
    EXPECT_EQ(stats(songPathOf(kSongs - 1)).playCount, 10 + (kSongs - 1) % 50);

    const std::wstring first = songPathOf(7), second = songPathOf(kSongs - 3);
    ASSERT_NO_FATAL_FAILURE(play(first, 30));
    const SongStats firstPlay = stats(first);
    ASSERT_NO_FATAL_FAILURE(autosave());
    ASSERT_TRUE(CopyFileW(list().c_str(), autosaved.c_str(), FALSE));
    ASSERT_NO_FATAL_FAILURE(play(second, 40));
    const SongStats secondPlay = stats(second);
    host.quitPlugins();
    host.destroy();
    FreeLibrary(module);
    module = nullptr;
    EXPECT_TRUE(notices.empty());
    space.release();

    // The oracle, with the address space whole again: the list as it was, the same plays.
    const std::string original = readFileBytes(before), byAutosave = readFileBytes(autosaved),
                      byQuit = readFileBytes(list());
    // Compared as booleans: a failure printing two lists of 70 MB would run out of memory.
    ASSERT_TRUE(byAutosave != original) << "the autosave wrote the list";
    PluginState state;
    state.listFilePath = std::u16string(before.begin(), before.end());
    Win32ListFileStorage storage;
    loadListFile(state, platformServices(), storage);
    ASSERT_EQ(state.songs.count(), kSongs);
    takePlay(state, first, firstPlay);
    const std::string autosaveOracle = oracleWrite(original, state, byAutosave);
    EXPECT_TRUE(autosaveOracle == byAutosave) << "the autosave's bytes " << whereTheyPart(autosaveOracle, byAutosave);
    takePlay(state, second, secondPlay);
    const std::string quitOracle = oracleWrite(byAutosave, state, byQuit);
    EXPECT_TRUE(quitOracle == byQuit) << "the quit's bytes " << whereTheyPart(quitOracle, byQuit);
    EXPECT_TRUE(byQuit != byAutosave) << "the quit wrote the list";
}

// A list lost between a crash and a rename, its backup as large: the start reads the backup in
// pieces and copies it back in place the same way, rather than starting empty and letting later
// saves turn an empty list into the only backup.
TEST_F(FragmentedAddressSpace, ABackupLargerThanAnyFreeRunIsTakenBackWhole) {
    notices.clear();
    tickProc = autosaveProc = nullptr;
    ASSERT_TRUE(writeBigList(list()));
    const std::wstring before = root + L"\\before.ini", backup = list() + L".bak";
    ASSERT_TRUE(CopyFileW(list().c_str(), before.c_str(), FALSE));
    ASSERT_TRUE(MoveFileW(list().c_str(), backup.c_str()));
    ASSERT_NO_FATAL_FAILURE(startInACutSpaceFrom(backup));
    // Put back in place before anything else happens, byte for byte.
    EXPECT_TRUE(readFileBytes(list()) == readFileBytes(before)) << "the list put back is the backup";
}

// The list's newer home is the plug-in folder, and the only list is a backup in the data
// folder, as large: the start reads it through and carries it home in pieces, rather than
// passing it over and starting empty.
TEST_F(FragmentedAddressSpace, ABackupInTheOtherHomeLargerThanAnyFreeRunIsCarriedHomeWhole) {
    notices.clear();
    tickProc = autosaveProc = nullptr;
    const std::wstring backup = dataFolder + L"\\ml_ranqo_list.ini.bak";
    ASSERT_TRUE(writeBigList(backup));
    ASSERT_NO_FATAL_FAILURE(startInACutSpaceFrom(backup));
    EXPECT_TRUE(readFileBytes(list()) == readFileBytes(backup)) << "carried home byte for byte";
}

}  // namespace
