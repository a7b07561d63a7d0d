// Two players on one plug-in folder, each the real ml_ranqo.dll in a reference host of its own
// process, taking turns: both add the same new song and autosave in turn (on the autosave's
// thread and on the player's own), and one clears a song the other still holds. The tick and
// the autosave of each DLL run when the test says (their timers are taken from the DLL's
// import of SetTimer), so every second credited is one the test counted.
#include <windows.h>
#include <commctrl.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "res/resource.h"
#include "steered_timers_win32.h"
#include "test_support_win32.h"

namespace {

using steered::autosaveProc;
using steered::refuseThreads;
using steered::threadsStarted;
using steered::tickProc;
UINT menuAnswer = 0;

BOOL WINAPI choosingTrackPopupMenu(HMENU, UINT, int, int, int, HWND, const RECT*) { return static_cast<BOOL>(menuAnswer); }

// One player: a reference host with the DLL loaded from the shared plug-in folder.
class Player {
public:
    // Loads the DLL first, so that its imports are steered before its init arms the timers.
    bool start(const std::wstring& plugins, const std::wstring& data) {
        HostOptions options;
        options.pluginDirectory = plugins;
        options.dataDirectory = data;
        options.show = false;
        if (!host.create(options)) return false;
        module = LoadLibraryW((plugins + L"\\ml_ranqo.dll").c_str());
        if (!module) return false;
        if (!steered::steer(module) ||
            !patchImport(module, "user32.dll", "TrackPopupMenu", reinterpret_cast<void*>(&choosingTrackPopupMenu)))
            return false;
        return host.loadPlugins() == 1 && tickProc && autosaveProc;
    }
    // The play count the plug-in holds for the path, -1 for none.
    int playCount(const std::wstring& path) {
        SongStats out{};
        return statsTableOf(module)->StatsQuery(path.c_str(), &out) ? out.playCount : -1;
    }
    // The host starts the file; then it plays for `seconds` ticks.
    bool play(const std::wstring& path, int seconds) {
        const int before = playCount(path);
        SendMessageW(host.mainWindow(), protocol::kPlayerMessage, reinterpret_cast<WPARAM>(path.c_str()),
                     protocol::kNotifyFileStartedPlaying);
        if (!ReferenceHost::pumpUntil([&] { return playCount(path) == (before < 0 ? 1 : before + 1); }, 3000))
            return false;
        host.setPlaying(kPlaying);
        for (int s = 0; s < seconds; ++s) tickProc(nullptr, WM_TIMER, steered::kTickId, 0);
        host.setPlaying(kStopped);
        return true;
    }
    // One autosave, run to its end as the ticks run it: a merge it reads is written at once.
    bool autosave(bool onWorker) {
        refuseThreads = !onWorker;
        autosaveProc(nullptr, WM_TIMER, steered::kAutosaveId, 0);
        refuseThreads = false;
        for (int turn = 0; turn < 6; ++turn) {
            if (threadsStarted.empty()) return true;
            for (HANDLE thread : threadsStarted) {
                WaitForSingleObject(thread, 20000);
                CloseHandle(thread);
            }
            threadsStarted.clear();
            tickProc(nullptr, WM_TIMER, steered::kTickId, 0);  // collects it, and starts the write of a merge
        }
        return false;
    }
    // The view, opened from the tree as the user opens it, once its rows are there.
    HWND openView() {
        const HostTreeItem* item = host.findTreeItem("Ranqo");
        if (!item) return nullptr;
        if (!host.currentView()) host.selectTreeItem(item->id);
        HWND view = host.currentView();
        return view && ReferenceHost::pumpUntil([&] { return viewRowCount(view) > 0; }, 2000) ? view : nullptr;
    }
    // Clear from list of the song with that title, chosen in the view's row menu.
    bool clear(const std::wstring& title) {
        HWND view = openView();
        if (!view) return false;
        int row = -1;
        for (int r = 0; r < viewRowCount(view); ++r) {
            const bool match = viewCell(view, r, 0) == title;
            selectViewRow(view, r, match);
            if (match) row = r;
        }
        if (row < 0) return false;
        const int rows = viewRowCount(view);
        NMITEMACTIVATE n{};
        n.hdr.hwndFrom = viewList(view);
        n.hdr.idFrom = IDC_LIST;
        n.hdr.code = NM_RCLICK;
        n.iItem = row;
        menuAnswer = ID_ROW_CLEAR;
        SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&n));
        menuAnswer = 0;
        return viewRowCount(view) == rows - 1;
    }
    void quit() {
        host.quitPlugins();
        host.destroy();
        if (module) FreeLibrary(module);
        module = nullptr;
    }

    ReferenceHost host;
    HMODULE module = nullptr;
};

// The other player's side of a test: a process of its own, running what RANQO_PLAYER_SCRIPT
// says, commands separated by '|': "play PATH SECONDS", "autosave worker", "autosave here",
// "turn" (hand the turn back and wait for the next), "quit". Each ends its run with a turn.
constexpr wchar_t kGoEvent[] = L"RANQO_PLAYER_GO";
constexpr wchar_t kDoneEvent[] = L"RANQO_PLAYER_DONE";

std::wstring environment(const wchar_t* name) {
    wchar_t value[8192] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 8192);
    return length > 0 && length < 8192 ? std::wstring(value, length) : std::wstring();
}

TEST(OtherPlayer, DISABLED_RunsItsScript) {
    HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, environment(kGoEvent).c_str());
    HANDLE done = OpenEventW(EVENT_ALL_ACCESS, FALSE, environment(kDoneEvent).c_str());
    ASSERT_TRUE(go && done);
    Player player;
    ASSERT_TRUE(player.start(environment(L"RANQO_PLAYER_PLUGINS"), environment(L"RANQO_PLAYER_DATA")));
    std::wstring rest = environment(L"RANQO_PLAYER_SCRIPT");
    while (!rest.empty()) {
        const std::size_t end = rest.find(L'|');
        const std::wstring command = rest.substr(0, end);
        rest = end == std::wstring::npos ? L"" : rest.substr(end + 1);
        SCOPED_TRACE(std::string(command.begin(), command.end()));
        if (command.rfind(L"play ", 0) == 0) {
            const std::size_t space = command.rfind(L' ');
            ASSERT_TRUE(player.play(command.substr(5, space - 5), std::stoi(command.substr(space + 1))));
        } else if (command == L"autosave worker" || command == L"autosave here") {
            ASSERT_TRUE(player.autosave(command == L"autosave worker"));
        } else if (command == L"turn") {
            SetEvent(done);
            ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return WaitForSingleObject(go, 0) == WAIT_OBJECT_0; }, 60000));
        } else if (command == L"quit") {
            player.quit();
        } else {
            FAIL() << "unknown command";
        }
    }
    SetEvent(done);
    CloseHandle(go);
    CloseHandle(done);
}

// What the list file holds of one song.
struct Held {
    int playCount = 0, playLength = 0, rating = 0;
};

class TwoPlayers : public HostFixture {
protected:
    void TearDown() override {
        if (other.hProcess) {
            SetEvent(go);
            WaitForSingleObject(other.hProcess, 20000);
            CloseHandle(other.hProcess);
            CloseHandle(other.hThread);
        }
        if (go) CloseHandle(go);
        if (done) CloseHandle(done);
        if (me.module) me.quit();
        HostFixture::TearDown();
    }
    std::wstring list() const { return pluginFolder + L"\\ml_ranqo_list.ini"; }
    std::wstring newSong(const wchar_t* name) const { return dataFolder + L"\\" + name + L".wav"; }
    // Starts this side, then the other with its script, and waits for its first turn.
    void startBoth(const std::wstring& script) {
        ASSERT_TRUE(me.start(pluginFolder, dataFolder));
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        const std::wstring goName = L"ranqo-player-go-" + tag, doneName = L"ranqo-player-done-" + tag;
        go = CreateEventW(nullptr, FALSE, FALSE, goName.c_str());
        done = CreateEventW(nullptr, FALSE, FALSE, doneName.c_str());
        ASSERT_TRUE(go && done);
        SetEnvironmentVariableW(kGoEvent, goName.c_str());
        SetEnvironmentVariableW(kDoneEvent, doneName.c_str());
        SetEnvironmentVariableW(L"RANQO_PLAYER_PLUGINS", pluginFolder.c_str());
        SetEnvironmentVariableW(L"RANQO_PLAYER_DATA", dataFolder.c_str());
        SetEnvironmentVariableW(L"RANQO_PLAYER_SCRIPT", script.c_str());
        wchar_t self[MAX_PATH * 2] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
        std::wstring command = L"\"" + std::wstring(self) +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=OtherPlayer.DISABLED_RunsItsScript";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &other));
        ASSERT_NO_FATAL_FAILURE(awaitOther());
    }
    void awaitOther() {
        ASSERT_TRUE(ReferenceHost::pumpUntil(
            [&] { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0 || WaitForSingleObject(other.hProcess, 0) == WAIT_OBJECT_0; },
            120000));
        ASSERT_NE(WaitForSingleObject(other.hProcess, 0), WAIT_OBJECT_0) << "the other player's run ended early";
    }
    // The other player's next turn, up to its next "turn".
    void otherTurn() {
        SetEvent(go);
        ASSERT_NO_FATAL_FAILURE(awaitOther());
    }
    // The other player's last turn: its run ends.
    void otherEnds() {
        SetEvent(go);
        ASSERT_EQ(WaitForSingleObject(other.hProcess, 120000), WAIT_OBJECT_0);
        DWORD exitCode = 1;
        GetExitCodeProcess(other.hProcess, &exitCode);
        EXPECT_EQ(exitCode, 0u) << "the other player's run failed";
        CloseHandle(other.hProcess);
        CloseHandle(other.hThread);
        other = PROCESS_INFORMATION{};
    }
    // What the list file holds of the song with that path.
    std::optional<Held> held(const std::wstring& path) const {
        std::map<std::wstring, std::wstring> keys = readListFileKeys(list());
        const int total = keys.count(L"total") ? std::stoi(keys[L"total"]) : 0;
        for (int i = 0; i < total; ++i) {
            const std::wstring g = L"song" + std::to_wstring(i);
            if (keys[g + L"path"] != path) continue;
            return Held{std::stoi(keys[g + L"playcount"]), std::stoi(keys[g + L"playlength"]), std::stoi(keys[g + L"rating"])};
        }
        return std::nullopt;
    }
    int key(const wchar_t* name) const {
        std::map<std::wstring, std::wstring> keys = readListFileKeys(list());
        return keys.count(name) ? std::stoi(keys[name]) : -1;
    }

    Player me;
    PROCESS_INFORMATION other{};
    HANDLE go = nullptr;
    HANDLE done = nullptr;
};

TEST_F(TwoPlayers, ASongBothAddedCountsEveryPlayOfBothThroughAutosavesInTurn) {
    // A new song played for a few seconds is too low to be kept by a save: each side's first
    // autosave writes the list without it, and the other side writes it first.
    writeListFile(pluginFolder, {song(L"song 0", 500)});
    const std::wstring old = L"C:\\Music\\song 0.mp3";
    const std::wstring both = newSong(L"both"), second = newSong(L"second");
    const auto play = [](const std::wstring& path, int seconds) {
        return L"play " + path + L" " + std::to_wstring(seconds);
    };
    ASSERT_NO_FATAL_FAILURE(startBoth(
        play(both, 3) + L"|turn|" +                                         // 1
        play(both, 4) + L"|autosave here|turn|" +                           // 2: merges, writes "both"
        play(second, 1) + L"|autosave here|turn|" +                         // 3: merges, without "second"
        L"autosave worker|" + play(old, 2) + L"|turn|" +                    // 4: merges "second"
        L"autosave here|" + play(both, 2) + L"|quit"));                     // 5
    ASSERT_TRUE(me.play(both, 2));
    ASSERT_TRUE(me.autosave(true));  // without "both" (rating 2)
    ASSERT_NO_FATAL_FAILURE(otherTurn());
    ASSERT_TRUE(me.autosave(false));  // merges the other's "both"
    ASSERT_TRUE(me.play(old, 5));
    ASSERT_NO_FATAL_FAILURE(otherTurn());
    ASSERT_TRUE(me.play(second, 6));
    ASSERT_TRUE(me.autosave(true));  // merges, writes "second"
    ASSERT_NO_FATAL_FAILURE(otherTurn());
    ASSERT_TRUE(me.play(both, 5));
    ASSERT_TRUE(me.autosave(false));
    ASSERT_NO_FATAL_FAILURE(otherEnds());
    me.quit();

    const std::optional<Held> b = held(both), s = held(second), o = held(old);
    ASSERT_TRUE(b && s && o);
    EXPECT_EQ(b->playCount, 2 + 3);
    EXPECT_EQ(b->playLength, 2 + 5 + 3 + 4 + 2);
    EXPECT_EQ(b->rating, 16);
    EXPECT_EQ(s->playCount, 2);
    EXPECT_EQ(s->playLength, 7);
    EXPECT_EQ(o->playCount, 2);
    EXPECT_EQ(o->playLength, 7);
    EXPECT_EQ(o->rating, 507);
    EXPECT_EQ(key(L"plays"), 9);
    EXPECT_EQ(key(L"playtime"), 2 + 5 + 6 + 5 + 3 + 4 + 1 + 2 + 2);
    EXPECT_EQ(key(L"total"), 3);
}

TEST_F(TwoPlayers, AClearHereSurvivesAWriteThereBeforeThisOneSaves) {
    writeListFile(pluginFolder, {song(L"song 0", 500), song(L"song 1", 400)});
    const std::wstring kept = L"C:\\Music\\song 0.mp3", cleared = L"C:\\Music\\song 1.mp3";
    ASSERT_NO_FATAL_FAILURE(startBoth(L"turn|play " + kept + L" 1|autosave worker|turn|autosave here|quit"));
    ASSERT_TRUE(me.clear(L"song 1"));
    ASSERT_NO_FATAL_FAILURE(otherTurn());  // it writes the list with the song it still holds
    ASSERT_TRUE(held(cleared)) << "written back by the other player";
    ASSERT_TRUE(me.autosave(true));
    EXPECT_FALSE(held(cleared)) << "the merge did not bring it back";
    EXPECT_EQ(me.playCount(cleared), -1);
    ASSERT_NO_FATAL_FAILURE(otherEnds());  // the other merges, lets it go, and quits
    EXPECT_FALSE(held(cleared));
    me.quit();
    EXPECT_FALSE(held(cleared));
    ASSERT_TRUE(held(kept));
    EXPECT_EQ(held(kept)->playCount, 1);
    EXPECT_EQ(key(L"total"), 1);
}

TEST_F(TwoPlayers, OneClearsAndQuitsThenTheOtherStillHoldingTheSongSaves) {
    writeListFile(pluginFolder, {song(L"song 0", 500), song(L"song 1", 400)});
    const std::wstring cleared = L"C:\\Music\\song 1.mp3";
    ASSERT_NO_FATAL_FAILURE(startBoth(L"turn|quit"));
    ASSERT_TRUE(me.clear(L"song 1"));
    me.quit();
    EXPECT_FALSE(held(cleared));
    ASSERT_NO_FATAL_FAILURE(otherEnds());
    EXPECT_FALSE(held(cleared)) << "the other player's quit wrote it back";
    EXPECT_EQ(key(L"total"), 1);

    startHost();  // a new start finds the list without it
    SongStats out{};
    EXPECT_FALSE(statsTableOf(host.plugins().at(0).module)->StatsQuery(cleared.c_str(), &out));
    host.quitPlugins();
}

TEST_F(TwoPlayers, SongsTheOtherClearedLeaveTheOpenViewAtTheMerge) {
    writeListFile(pluginFolder, {song(L"song 0", 500), song(L"song 1", 400), song(L"song 2", 300)});
    ASSERT_TRUE(me.start(pluginFolder, dataFolder));
    HWND view = me.openView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(viewRowCount(view), 3);
    // What the other player's save leaves after it cleared song 1.
    Song last = song(L"song 2", 300);
    last.path = L"C:\\Music\\song 2.mp3";
    writeListFile(pluginFolder, {song(L"song 0", 500), last});
    ASSERT_TRUE(me.autosave(true));
    EXPECT_EQ(viewRowCount(view), 2);
    EXPECT_EQ(viewCell(view, 0, 0), L"song 0");
    EXPECT_EQ(viewCell(view, 1, 0), L"song 2");
    EXPECT_EQ(me.playCount(L"C:\\Music\\song 1.mp3"), -1);
    me.quit();
    EXPECT_FALSE(held(L"C:\\Music\\song 1.mp3"));
    EXPECT_EQ(key(L"total"), 2);
}

}  // namespace
