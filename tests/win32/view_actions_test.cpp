// The user's actions on the view's rows, through the real ml_ranqo.dll in the reference host:
// the context menu (its choice taken from a stand-in for TrackPopupMenu in the DLL's import
// table), the double-click, Clear from list, dragging songs out and drops onto the view. The
// host's requests are read by their literal numbers and word positions.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "res/resource.h"
#include "import_patch_win32.h"
#include "test_support_win32.h"

namespace {

// What the stand-in for TrackPopupMenu saw, and the command it answers.
struct MenuCall {
    std::vector<UINT> items;  // ids in order, 0 for a separator
    UINT flags = 0;
    POINT at{};
    HWND owner = nullptr;
};
std::vector<MenuCall> menuCalls;
// The id of the command the menu answers; 0 stands for a menu dismissed without a choice.
UINT menuAnswer = 0;
// The library may destroy the view while the menu's own message loop runs.
bool destroyOwnerDuringMenu = false;

BOOL WINAPI fakeTrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    MenuCall call;
    // The ids are copied during the call, as the menu need not outlive it. GetMenuItemID answers
    // -1 for an item that opens a submenu; it is stored as 0.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) call.items.push_back(GetMenuItemID(menu, i) == UINT(-1) ? 0 : GetMenuItemID(menu, i));
    call.flags = flags;
    call.at = POINT{x, y};
    call.owner = owner;
    menuCalls.push_back(call);
    // Comes after the recording and before the answer, so the caller receives a command from a
    // menu whose owner is already gone.
    if (destroyOwnerDuringMenu) DestroyWindow(owner);
    return static_cast<BOOL>(menuAnswer);
}

// Every name list handed to the player, read while the request runs: the units up to and
// with the second NUL.
std::vector<std::wstring> namesSent;
LRESULT CALLBACK watchSendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == 0x1400 && lParam == 0x302 && wParam) {
        // The record is a row of 32-bit words; word 1 holds the address of the names.
        const auto* words = reinterpret_cast<const std::uint32_t*>(wParam);
        const auto* names = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(words[1]));
        const std::size_t first = wcslen(names);
        // Takes the name and the two units after it: for a name of 5 units, 7 in all. A second
        // name in the same request would put its first letter where the second NUL is expected,
        // and the comparison would fail.
        namesSent.push_back(std::wstring(names, first + 2));
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The words of every file-information request the plug-in sent the main window.
std::vector<std::pair<HWND, std::wstring>> fileInfoAsked;
LRESULT CALLBACK watchFileInfo(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == 0x400 && lParam == 1293 && wParam) {
        // Copied before the message is passed on, because the record and its path belong to the
        // sender and need not last beyond the request.
        const auto* words = reinterpret_cast<const std::uint32_t*>(wParam);
        fileInfoAsked.emplace_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(words[0])),
                                   reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(words[1])));
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Counts the status line's texts: every rebuild writes one (the row count is handed to the
// list only when it changed).
LRESULT CALLBACK countRebuilds(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR counter) {
    // The counter is the test's own variable, handed over as the subclass's reference data, so the
    // subclass has to be removed before that variable goes.
    if (message == WM_SETTEXT) ++*reinterpret_cast<int*>(counter);
    return DefSubclassProc(window, message, wParam, lParam);
}

// High enough for the largest test: the last of 50,000 songs still gets 100000 - 49999 = 50001, so
// ratings stay positive and distinct.
constexpr std::int32_t kTopRating = 100000;

class ViewActions : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The recording globals outlive a test, so each test starts by clearing what an earlier
        // one left in them.
        menuCalls.clear();
        namesSent.clear();
        fileInfoAsked.clear();
        menuAnswer = 0;
        destroyOwnerDuringMenu = false;
    }
    // Songs ranked by rating: row i is song i.
    void start(int count, const std::vector<std::wstring>& paths = {}) {
        for (int i = 0; i < count; ++i) {
            // Falling ratings make the order certain: song 0 gets 100000, song 1 gets 99999, and
            // so on.
            Song s = song(L"song " + std::to_wstring(i), kTopRating - i);
            // An empty string in the list, or a list shorter than the count, leaves the path to
            // songPath.
            if (static_cast<std::size_t>(i) < paths.size()) s.path = paths[static_cast<std::size_t>(i)];
            songs.push_back(s);
        }
        // Has to be on disk before startHost, because the plug-in is loaded there.
        writeListFile(pluginFolder, songs);
        ASSERT_NO_FATAL_FAILURE(startHost());
        // The import table exists once the DLL is loaded, so the patch comes after startHost and
        // before the first right click.
        ASSERT_NE(patchImport(host.plugins().at(0).module, "user32.dll", "TrackPopupMenu",
                              reinterpret_cast<void*>(&fakeTrackPopupMenu)),
                  nullptr);
        // The id 7 together with the procedure names this subclass; removing it takes the same
        // pair.
        ASSERT_TRUE(SetWindowSubclass(host.libraryWindow(), watchSendTo, 7, 0));
        ASSERT_TRUE(SetWindowSubclass(host.mainWindow(), watchFileInfo, 7, 0));
        host.selectTreeItem(treeItemId());
        view = host.currentView();
        ASSERT_NE(view, nullptr);
        // Rows may arrive after the view has been created, so the tests wait for the full count
        // before they touch any row.
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == count; }, 2000));
    }
    std::wstring path(int i) const { return songPath(songs[static_cast<std::size_t>(i)], static_cast<std::size_t>(i)); }
    void selectOnly(const std::set<int>& rows) {
        // Each row is set on or off in turn, so an earlier selection does not linger.
        for (int r = 0; r < viewRowCount(view); ++r) selectViewRow(view, r, rows.count(r) > 0);
    }
    // The list control's notification to the view, as the list sends it.
    void notify(UINT code) {
        NMITEMACTIVATE n{};
        n.hdr.hwndFrom = viewList(view);
        n.hdr.idFrom = IDC_LIST;
        n.hdr.code = code;
        // No row is named in the notification, so the actions have to work from the list's
        // selection.
        n.iItem = -1;
        SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&n));
    }
    void rightClickChoosing(UINT command) {
        // Set before the notification, because the menu is opened and answered while notify is
        // still running. When this returns, the chosen command has been carried out.
        menuAnswer = command;
        notify(NM_RCLICK);
    }
    std::vector<std::wstring> titles() const {
        std::vector<std::wstring> t;
        // Reads the rows on show, so under a search this gives just the matching songs.
        for (int r = 0; r < viewRowCount(view); ++r) t.push_back(viewCell(view, r, 0));
        return t;
    }
    std::vector<LibraryRequestCopy> requests(std::set<LPARAM> numbers) const {
        std::vector<LibraryRequestCopy> out;
        // Keeps the order in which the host received the requests, which the drag test compares
        // step by step.
        for (const LibraryRequestCopy& r : host.libraryRequests)
            if (numbers.count(r.request)) out.push_back(r);
        return out;
    }
    std::vector<std::wstring> playlistPaths() const {
        std::vector<std::wstring> p;
        for (const PlaylistEntry& e : host.playlist()) p.push_back(e.path);
        return p;
    }
    // The view's client coordinates of a screen point, as a mouse message carries them.
    LPARAM clientPoint(POINT screen) const {
        ScreenToClient(view, &screen);
        // A point left of or above the view has negative coordinates. Going through SHORT keeps
        // the sign in the 16 bits: -5 travels as 0xFFFB and reads back as -5.
        return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(screen.x)), static_cast<WORD>(static_cast<SHORT>(screen.y)));
    }
    static POINT centreOf(HWND window) {
        RECT r{};
        GetWindowRect(window, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // startHost leaves the host hidden, but the drag tests aim at points on the screen, where a
    // hidden window cannot be hit.
    void showHost() {
        ShowWindow(host.mainWindow(), SW_SHOWNORMAL);
        SetWindowPos(host.mainWindow(), HWND_TOP, 20, 20, 1000, 700, SWP_SHOWWINDOW);
        ReferenceHost::pump(100);
    }

    std::vector<Song> songs;
    HWND view = nullptr;
};

// Four selections are tried: none, one row, two rows apart, and all four. The line for file info
// and its separator appear with one row alone.
TEST_F(ViewActions, TheMenuOffersFileInfoForOneRowOnlyAndNothingWithoutASelection) {
    ASSERT_NO_FATAL_FAILURE(start(4));
    const std::vector<UINT> oneRow{ID_ROW_PLAY, ID_ROW_ENQUEUE, 0, ID_ROW_FILE_INFO, 0, ID_ROW_CLEAR};
    const std::vector<UINT> rows{ID_ROW_PLAY, ID_ROW_ENQUEUE, 0, ID_ROW_CLEAR};
    struct Case {
        std::set<int> selected;
        const std::vector<UINT>* items;  // null: no menu
    } cases[] = {{{}, nullptr}, {{2}, &oneRow}, {{0, 3}, &rows}, {{0, 1, 2, 3}, &rows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.size());
        menuCalls.clear();
        selectOnly(c.selected);
        POINT cursor{};
        // Taken before the click, because the menu is expected to open at the mouse position.
        GetCursorPos(&cursor);
        rightClickChoosing(0);
        if (!c.items) {
            EXPECT_TRUE(menuCalls.empty());
            continue;
        }
        ASSERT_EQ(menuCalls.size(), 1u);
        EXPECT_EQ(menuCalls[0].items, *c.items);
        EXPECT_EQ(menuCalls[0].flags, 0x182u);
        EXPECT_EQ(menuCalls[0].owner, view);
        EXPECT_EQ(menuCalls[0].at.x, cursor.x);
        EXPECT_EQ(menuCalls[0].at.y, cursor.y);
    }
    EXPECT_EQ(viewRowCount(view), 4) << "a dismissed menu does nothing";
    EXPECT_TRUE(requests({0x302}).empty());
}

TEST_F(ViewActions, PlayAndDoubleClickStartTheFirstAndAppendTheRestEnqueueAppendsAll) {
    // One path mixes Greek and Japanese, the other is far beyond MAX_PATH; both have to reach the
    // player unchanged.
    const std::wstring greek = L"C:\\\x039c\x03bf\x03c5\x03c3\x03b9\x03ba\x03ae\\\x65e5\x672c\x8a9e.mp3";
    const std::wstring longPath = L"D:\\" + std::wstring(996, L'x') + L".mp3";  // 1,003 characters
    // Songs 0, 2 and 4 get made-up paths: two entries are empty and the list ends before index 4.
    // The selection below thus mixes given and made-up ones.
    ASSERT_NO_FATAL_FAILURE(start(5, {L"", greek, L"", longPath}));
    selectOnly({1, 3, 4});
    const std::vector<std::wstring> chosen{path(1), path(3), path(4)};
    struct Case {
        const char* name;
        UINT command;  // 0: a double-click
        // Word 2 of the first request: 0 starts the song in place of the old playlist, 1 appends
        // it. The later songs carry 1 in all three cases.
        std::int32_t firstFlag;
    } cases[] = {{"Play", ID_ROW_PLAY, 0}, {"Enqueue", ID_ROW_ENQUEUE, 1}, {"double-click", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.clearPlaylist();
        // An entry from before tells the two apart: Play and the double-click must drop it,
        // Enqueue must keep it in front.
        host.addToPlaylist(L"C:\\already there.mp3");
        host.libraryRequests.clear();
        namesSent.clear();
        if (c.command)
            rightClickChoosing(c.command);
        else
            notify(NM_DBLCLK);
        const auto sent = requests({0x302});
        // One request per song, so three selected rows make three.
        ASSERT_EQ(sent.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sent[i].integer(0), 7);
            EXPECT_EQ(sent[i].integer(2), i == 0 ? c.firstFlag : 1);
            // The watcher stores names in the order of arrival, so index i belongs to the same
            // request in both lists.
            EXPECT_EQ(namesSent[i], chosen[i] + std::wstring(2, L'\0')) << "each name ends in two NULs";
        }
        std::vector<std::wstring> expected = chosen;
        if (c.firstFlag == 1) expected.insert(expected.begin(), L"C:\\already there.mp3");
        EXPECT_EQ(playlistPaths(), expected);
    }
    host.stop();
    selectOnly({});
    host.libraryRequests.clear();
    notify(NM_DBLCLK);
    EXPECT_TRUE(requests({0x302}).empty()) << "a double-click without a selection plays nothing";
}

TEST_F(ViewActions, EveryRowOfALargeViewGoesToThePlayer) {
    // The whole list selected at once (Ctrl+A in the list) and enqueued.
    constexpr int kSongs = 50000;
    ASSERT_NO_FATAL_FAILURE(start(kSongs));
    // Without this the watcher would copy 50,000 names that the test does not look at.
    ASSERT_TRUE(RemoveWindowSubclass(host.libraryWindow(), watchSendTo, 7));
    selectViewRow(view, -1, true);  // every row
    ASSERT_EQ(SendMessageW(viewList(view), LVM_GETSELECTEDCOUNT, 0, 0), kSongs);
    rightClickChoosing(ID_ROW_ENQUEUE);
    // The playlist was empty before, so its size equals the number of songs sent; first and last
    // path then check the order.
    ASSERT_EQ(host.playlist().size(), std::size_t(kSongs));
    EXPECT_EQ(host.playlist().front().path, path(0));
    EXPECT_EQ(host.playlist().back().path, path(kSongs - 1));
}

TEST_F(ViewActions, FileInfoAsksForTheFirstSelectedRowsPathOwnedByTheMainWindow) {
    const std::wstring japanese = L"C:\\\x97f3\x697d\\\x6771\x4eac.mp3";
    ASSERT_NO_FATAL_FAILURE(start(4, {L"", L"", japanese}));
    selectOnly({2});
    rightClickChoosing(ID_ROW_FILE_INFO);
    // The watcher shows the words as the plug-in sent them, while fileInfoShown below shows what
    // the host made of them.
    ASSERT_EQ(fileInfoAsked.size(), 1u);
    EXPECT_EQ(fileInfoAsked[0].first, host.mainWindow());
    EXPECT_EQ(fileInfoAsked[0].second, japanese);
    ASSERT_EQ(host.fileInfoShown.size(), 1u);
    EXPECT_EQ(host.fileInfoShown[0].path, japanese);
    // The box belongs to the host and would otherwise still be open when the fixture is torn down.
    DestroyWindow(host.fileInfoShown[0].box);
}

TEST_F(ViewActions, ClearRemovesTheSelectedRowsKeepsTheRestInOrderAndTheListFileForgetsThem) {
    ASSERT_NO_FATAL_FAILURE(start(10));
    selectOnly({1, 4});  // the 2nd and the 5th
    rightClickChoosing(ID_ROW_CLEAR);
    const std::vector<std::wstring> left{L"song 0", L"song 2", L"song 3", L"song 5", L"song 6", L"song 7", L"song 8", L"song 9"};
    EXPECT_EQ(titles(), left);
    // Twice in a row: nothing is selected after a clear (the songs that moved up into the
    // cleared rows were never picked), so the second Clear removes nothing.
    EXPECT_EQ(SendMessageW(viewList(view), LVM_GETSELECTEDCOUNT, 0, 0), 0);
    rightClickChoosing(ID_ROW_CLEAR);
    EXPECT_EQ(titles(), left);
    host.quitPlugins();
    const std::string list = readFileBytes(pluginFolder + L"\\ml_ranqo_list.ini");
    const std::wstring text(reinterpret_cast<const wchar_t*>(list.data()), list.size() / 2);
    EXPECT_NE(text.find(L"total=8"), std::wstring::npos);
    EXPECT_EQ(text.find(L"=song 1\r"), std::wstring::npos);
    EXPECT_EQ(text.find(L"=song 4\r"), std::wstring::npos);
    EXPECT_LT(text.find(L"=song 0\r"), text.find(L"=song 9\r"));
}

TEST_F(ViewActions, ClearUnderASearchLeavesTheHiddenSongsAndEveryRowAtOnceEmptiesTheView) {
    ASSERT_NO_FATAL_FAILURE(start(6));
    // Changing the text triggers the search, but the rows may follow later, hence the wait for the
    // new count.
    SetDlgItemTextW(view, IDC_SEARCH, L"song 1");
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 1; }, 2000));
    // Under the search, row 0 is song 1. Clear has to translate the row to the song shown there,
    // or song 0 would vanish instead.
    selectOnly({0});
    rightClickChoosing(ID_ROW_CLEAR);
    EXPECT_EQ(viewRowCount(view), 0);
    SetDlgItemTextW(view, IDC_SEARCH, L"");
    // Five of six songs return, which shows that those hidden during the Clear were left alone.
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 5; }, 2000));
    EXPECT_EQ(titles(), (std::vector<std::wstring>{L"song 0", L"song 2", L"song 3", L"song 4", L"song 5"}));
    selectViewRow(view, -1, true);
    rightClickChoosing(ID_ROW_CLEAR);
    EXPECT_EQ(viewRowCount(view), 0);
}

TEST_F(ViewActions, ClearingThePlayingSongLeavesNoCurrentSongUntilTheHostStartsAnother) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    const std::wstring playing = path(1);
    // Announces the path of a starting file to the main window; the pump after it gives the
    // plug-in time to take note before the host reports that it is playing.
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(playing.c_str()), 13003);
    ReferenceHost::pump(100);  // registered: the current song
    host.setPlaying(1);
    selectOnly({1});
    rightClickChoosing(ID_ROW_CLEAR);
    ASSERT_EQ(viewRowCount(view), 2);
    char before[600] = {};
    GetDlgItemTextA(view, IDC_STATUS, before, sizeof before);
    // 2.3 s hold two ticks of a one-second timer with 0.3 s to spare. A credited point would show
    // as a changed status text.
    ReferenceHost::pump(2300);  // two ticks while the host plays: nothing is credited
    char after[600] = {};
    GetDlgItemTextA(view, IDC_STATUS, after, sizeof after);
    EXPECT_STREQ(after, before);
    // The host starts another file: that one is the current song and is credited.
    const std::wstring next = path(2);
    // The path comes from the test's own list, where song 2 keeps its index, although in the view
    // it has moved up to row 1.
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(next.c_str()), 13003);
    ReferenceHost::pump(2300);
    // Playing ends before the plug-in quits, so no further tick adds to the ratings read below.
    host.setPlaying(0);
    host.quitPlugins();
    const std::string bytes = readFileBytes(pluginFolder + L"\\ml_ranqo_list.ini");
    const std::wstring list(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_NE(list.find(L"song0rating=" + std::to_wstring(kTopRating) + L"\r"), std::wstring::npos) << "no one else was credited";
    // The groups in the file close up after a Clear: with song 1 gone, group song1 holds song 2.
    EXPECT_NE(list.find(L"song1title=song 2\r"), std::wstring::npos);
    const std::size_t rating = list.find(L"song1rating=");
    ASSERT_NE(rating, std::wstring::npos);
    // The key with its equals sign is 12 characters long, and stoi stops at the carriage return.
    // Song 2 began at 99998, so two credited ticks bring it to at least 100000.
    EXPECT_GE(std::stoi(list.substr(rating + 12)), kTopRating - 2 + 2);
    EXPECT_EQ(list.find(L"=song 1\r"), std::wstring::npos);
}

TEST_F(ViewActions, ACommandChosenAfterTheViewWentAwayDoesNothing) {
    // Without a view the row actions fall back to the whole store: a Play or an Enqueue chosen
    // in a menu whose view died meanwhile would send every song to the player.
    ASSERT_NO_FATAL_FAILURE(start(4));
    for (UINT command : {ID_ROW_PLAY, ID_ROW_ENQUEUE, ID_ROW_CLEAR}) {
        SCOPED_TRACE(command);
        // Each round ends with the view destroyed, so from the second round on it has to be opened
        // again through the tree.
        if (!IsWindow(view)) {
            host.selectTreeItem(treeItemId());
            view = host.currentView();
            ASSERT_NE(view, nullptr);
            ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 4; }, 2000));
        }
        // One selected row of four: if the command fell back to the whole store, the requests or
        // the final total would give it away.
        selectOnly({1});
        host.libraryRequests.clear();
        // On just for the one click; left on, it would also destroy the view under a later menu.
        destroyOwnerDuringMenu = true;
        rightClickChoosing(command);
        destroyOwnerDuringMenu = false;
        ASSERT_FALSE(IsWindow(view));
        EXPECT_TRUE(requests({0x302}).empty());
        EXPECT_TRUE(host.playlist().empty());
    }
    host.quitPlugins();
    const std::string bytes = readFileBytes(pluginFolder + L"\\ml_ranqo_list.ini");
    const std::wstring list(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_NE(list.find(L"total=4\r"), std::wstring::npos) << "no song cleared";
}

TEST_F(ViewActions, ADragReleasedOverTheViewOrItsSearchBoxDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    showHost();
    selectOnly({0, 2});
    // The list and the search box are child windows of the view, so the window under the mouse
    // differs from the view itself and must still count as part of it.
    const HWND targets[] = {viewList(view), GetDlgItem(view, IDC_SEARCH), view};
    for (HWND target : targets) {
        host.libraryRequests.clear();
        notify(LVN_BEGINDRAG);
        ASSERT_EQ(GetCapture(), view);
        // While the view holds the capture, mouse messages go to it in its own client coordinates,
        // whichever window lies beneath.
        const LPARAM at = clientPoint(centreOf(target));
        SendMessageW(view, WM_MOUSEMOVE, 0, at);
        // LoadCursorW gives the same shared handle for a system cursor each time, so the handles
        // can be compared directly.
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_NO));
        SendMessageW(view, WM_LBUTTONUP, 0, at);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_TRUE(requests({0x300, 0x301, 0x302}).empty());
    }
    EXPECT_TRUE(host.playlist().empty());
}

TEST_F(ViewActions, ADragReleasedOverThePlaylistAppendsTheSelectionBetweenTheTwoRequests) {
    ASSERT_NO_FATAL_FAILURE(start(4));
    showHost();
    host.addToPlaylist(L"C:\\already there.mp3");
    // The songs must arrive in row order, 1 before 3, however the selection was made.
    selectOnly({3, 1});
    const POINT over = centreOf(host.playlistWindow());
    host.libraryRequests.clear();
    // A drag with the right button has a notification of its own and ends with the right button's
    // release.
    notify(LVN_BEGINRDRAG);
    SendMessageW(view, WM_MOUSEMOVE, 0, clientPoint(over));
    EXPECT_TRUE(host.playlistHighlighted());
    SendMessageW(view, WM_RBUTTONUP, 0, clientPoint(over));
    EXPECT_EQ(GetCapture(), nullptr);

    const auto sent = requests({0x300, 0x301, 0x302});
    // One request while hovering, one at the release, one for each of the two songs, and one to
    // finish.
    ASSERT_EQ(sent.size(), 5u);
    const LPARAM order[] = {0x300, 0x300, 0x302, 0x302, 0x301};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[i].request, order[i]) << i;
    // The drop-item records: type, data, result, x, y, flags, last.
    const std::vector<std::uint32_t> hover{6, 0, 1, std::uint32_t(over.x), std::uint32_t(over.y), 0, 0};
    // Differs from the hover record in two words: the result is back at 0 and the flags are 1. The
    // closing record then has the result 1 again, with all other words equal.
    const std::vector<std::uint32_t> release{6, 0, 0, std::uint32_t(over.x), std::uint32_t(over.y), 1, 0};
    const std::vector<std::uint32_t> afterHost{6, 0, 1, std::uint32_t(over.x), std::uint32_t(over.y), 1, 0};
    EXPECT_EQ(sent[0].record, hover);
    EXPECT_EQ(sent[1].record, release);
    EXPECT_EQ(sent[4].record, afterHost) << "the same record, as the first request left it";
    // Both songs carry 1, the first included, so a drop appends and the entry already there stays
    // in front.
    EXPECT_EQ(sent[2].integer(2), 1);
    EXPECT_EQ(sent[3].integer(2), 1);
    EXPECT_EQ(playlistPaths(), (std::vector<std::wstring>{L"C:\\already there.mp3", path(1), path(3)}));
    EXPECT_EQ(host.dropsAccepted(), 1);
}

TEST_F(ViewActions, NothingHappensAfterTheCaptureIsLostOrWithoutADrag) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    showHost();
    selectOnly({0});
    const LPARAM over = clientPoint(centreOf(host.playlistWindow()));
    host.libraryRequests.clear();
    SendMessageW(view, WM_LBUTTONUP, 0, over);  // no drag
    notify(LVN_BEGINDRAG);
    // Windows tells the view that it has lost the capture, and the drag has to end there;
    // otherwise the later release would still drop the songs.
    SetCapture(host.mainWindow());  // someone else takes the mouse
    SendMessageW(view, WM_MOUSEMOVE, 0, over);
    SendMessageW(view, WM_LBUTTONUP, 0, over);
    SetCapture(view);  // and the view takes it back for something else: still no drag
    SendMessageW(view, WM_LBUTTONUP, 0, over);
    ReleaseCapture();
    notify(LVN_BEGINDRAG);
    // Releasing the capture reports the same loss as another window taking it, so this drag has to
    // end as well.
    ReleaseCapture();
    SendMessageW(view, WM_LBUTTONUP, 0, over);
    // A single check covers all the attempts above, since the request list was cleared before the
    // first of them.
    EXPECT_TRUE(requests({0x300, 0x301, 0x302}).empty());
    EXPECT_TRUE(host.playlist().empty());

    // The view destroyed in the middle of a drag: the capture goes with it.
    notify(LVN_BEGINDRAG);
    DestroyWindow(view);
    EXPECT_EQ(host.currentView(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ViewActions, ADropOfSongsOnlyRebuildsTheViewAndOtherOffersAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    int rebuilds = 0;
    HWND status = GetDlgItem(view, IDC_STATUS);
    // The counter's address is handed to the subclass; it is taken off again at the end of the
    // test, while the variable still exists.
    ASSERT_TRUE(SetWindowSubclass(status, countRebuilds, 7, reinterpret_cast<DWORD_PTR>(&rebuilds)));
    const ViewDropOutcome outcome = host.dropOntoView({L"C:\\dropped.mp3"});
    EXPECT_TRUE(outcome.delivered);
    EXPECT_EQ(outcome.hoverResult, 1);
    EXPECT_EQ(outcome.dropResult, 1);
    EXPECT_EQ(rebuilds, 1) << "the offer without data accepts; the drop with data rebuilds";
    EXPECT_EQ(titles(), (std::vector<std::wstring>{L"song 0", L"song 1", L"song 2"})) << "nothing is added";

    struct Offer {
        std::int32_t words[7];
    };
    // The written NUL and the literal's own make the two that end a list of names.
    wchar_t names[] = L"C:\\dropped.mp3\0";
    // The record has 32-bit words, so the address of the names has to fit into one.
    const auto data = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(names));
    struct Case {
        const char* name;
        Offer offer;
        LPARAM kind;
        bool record;
    } cases[] = {
        {"another kind of offer", {{6, data, 0, 0, 0, 1, 0}}, 0x200, true},
        {"a foreign type", {{7, data, 0, 0, 0, 1, 0}}, 0x100, true},
        {"no record", {{}}, 0x100, false},
    };
    // Each case spoils one thing: the kind of offer, the type in word 0, or the record itself,
    // passed as null.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendMessageW(view, 0x8800, c.record ? reinterpret_cast<WPARAM>(&c.offer) : 0, c.kind), 0);
        // Word 2 is the result and starts at 0, so an accepted offer would show as a changed word.
        EXPECT_EQ(c.offer.words[2], 0) << "not accepted";
    }
    // Still the one rebuild from the real drop: a refused offer must not touch the view.
    EXPECT_EQ(rebuilds, 1);
    RemoveWindowSubclass(status, countRebuilds, 7);
}

}  // namespace

namespace {

// The plug-in's ten-minute autosave, found by the period it is armed with, so that a test can
// let it expire now.
using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);
SetTimerFunction realSetTimer = nullptr;
TIMERPROC autosaveProc = nullptr;

UINT_PTR WINAPI noteSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!window && elapse == 10 * 60 * 1000) autosaveProc = proc;
    return realSetTimer(window, id, elapse, proc);
}

// The selection belongs to songs: after each cause of a rebuild, the songs that were selected
// and are still shown are selected and no other row is, and the focus is on its song or, when
// that song left, on the row now at its place.
class SelectionBySong : public HostFixture {
public:  // the cases act through it
    void TearDown() override {
        host.destroy();
        if (module) FreeLibrary(module);  // the host's load took the module this test loaded
        module = nullptr;
        HostFixture::TearDown();
    }
    void start(const std::vector<Song>& list) {
        songs = list;
        // Paths of their own, so that a list written with songs added keeps them.
        for (std::size_t i = 0; i < songs.size(); ++i)
            if (songs[i].path.empty()) songs[i].path = songPath(songs[i], i);
        writeListFile(pluginFolder, songs);
        // Loaded before the host loads it, so that the timers it arms at start are seen.
        module = LoadLibraryW((pluginFolder + L"\\ml_ranqo.dll").c_str());
        ASSERT_NE(module, nullptr);
        autosaveProc = nullptr;
        realSetTimer = reinterpret_cast<SetTimerFunction>(
            patchImport(module, "user32.dll", "SetTimer", reinterpret_cast<void*>(&noteSetTimer)));
        ASSERT_NE(realSetTimer, nullptr);
        ASSERT_NO_FATAL_FAILURE(startHost());
        ASSERT_NE(autosaveProc, nullptr);
        ASSERT_NE(patchImport(module, "user32.dll", "TrackPopupMenu", reinterpret_cast<void*>(&fakeTrackPopupMenu)), nullptr);
        host.selectTreeItem(treeItemId());
        view = host.currentView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == static_cast<int>(songs.size()); }, 2000));
    }
    // Selection and focus set through the list's own messages, as its mouse and keys set them.
    void pick(const std::set<int>& rows, int focus) {
        for (int r = 0; r < viewRowCount(view); ++r) selectViewRow(view, r, rows.count(r) > 0);
        LVITEMW item{};
        item.stateMask = LVIS_FOCUSED;
        item.state = LVIS_FOCUSED;
        SendMessageW(viewList(view), LVM_SETITEMSTATE, static_cast<WPARAM>(focus), reinterpret_cast<LPARAM>(&item));
    }
    std::set<int> selectedRows() const {
        std::set<int> rows;
        for (int r = 0; r < viewRowCount(view); ++r)
            if (viewRowSelected(view, r)) rows.insert(r);
        return rows;
    }
    int focusedRow() const {
        return static_cast<int>(SendMessageW(viewList(view), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    }
    std::wstring title(int row) const { return viewCell(view, row, 0); }
    const std::wstring& folder() const { return pluginFolder; }

    std::vector<Song> songs;
    HMODULE module = nullptr;
    HWND view = nullptr;
};

// Six songs best first; row i is "song i", unless a case gives other titles.
std::vector<Song> ranked(std::vector<std::wstring> titles = {}) {
    std::vector<Song> list;
    for (int i = 0; i < 6; ++i)
        list.push_back(song(static_cast<std::size_t>(i) < titles.size() ? titles[static_cast<std::size_t>(i)] : L"song " + std::to_wstring(i),
                            100000 - i));
    return list;
}

TEST_F(SelectionBySong, EveryRebuildKeepsTheSelectionAndTheFocusOnTheirSongs) {
    struct Case {
        const char* cause;
        std::vector<Song> list;
        std::set<int> selected;
        int focus;
        std::function<void(SelectionBySong&)> act;
        std::set<int> selectedAfter;
        int focusAfter;
        std::vector<std::pair<int, std::wstring>> rowsAfter;  // a few rows, to see the rebuild happened
    };
    const auto clear = [](SelectionBySong& t) {
        menuAnswer = ID_ROW_CLEAR;
        NMITEMACTIVATE n{};
        n.hdr = NMHDR{viewList(t.view), IDC_LIST, static_cast<UINT>(NM_RCLICK)};
        n.iItem = -1;
        SendMessageW(t.view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&n));
    };
    const auto search = [](const wchar_t* text) {
        return [text](SelectionBySong& t) {
            SetDlgItemTextW(t.view, IDC_SEARCH, text);
            ReferenceHost::pump(400);  // past the 150 ms the search waits for more typing
        };
    };
    Case cases[] = {
        // Clear: the two songs that move up into rows 0 and 1 were never picked; the focus was
        // on a cleared song and stays at its row.
        {"clear", ranked(), {0, 1}, 1, clear, {}, 1, {{0, L"song 2"}, {1, L"song 3"}}},
        // A focus on a song that stays moves with it, unselected as it was.
        {"clear, focus kept", ranked(), {1, 2}, 4, clear, {}, 2, {{2, L"song 4"}}},
        // The search hides row 0 and row 3: everything below moves up.
        {"search", ranked({L"other", L"song 1", L"song 2", L"other 3", L"song 4", L"song 5"}), {0, 2, 4}, 4, search(L"song"),
         {1, 2}, 2, {{1, L"song 2"}, {2, L"song 4"}}},
        // The focused song hidden: the focus stays at its row (the last one, when fewer are left).
        {"search hides the focus", ranked(), {1, 5}, 5, search(L"\"song 1\""), {0}, 0, {{0, L"song 1"}}},
        {"search cleared", ranked({L"other", L"song 1", L"song 2", L"other 3", L"song 4", L"song 5"}), {1}, 1,
         [search](SelectionBySong& t) {
             search(L"song")(t);
             search(L"")(t);
         },
         {1}, 1, {{0, L"other"}}},
        // Another program adds a song that ranks first; the autosave merges it in.
        {"merge", ranked(), {0, 3}, 3,
         [](SelectionBySong& t) {
             std::vector<Song> theirs = t.songs;
             theirs.insert(theirs.begin(), song(L"theirs", 200000));
             theirs.front().path = L"C:\\Music\\theirs.mp3";
             ReferenceHost::pump(1100);  // a file time of its own
             writeListFile(t.folder(), theirs);
             autosaveProc(nullptr, WM_TIMER, 0, GetTickCount());
             ReferenceHost::pumpUntil([&] { return viewRowCount(t.view) == 7; }, 5000);
             char line[600] = {};
             GetDlgItemTextA(t.view, IDC_STATUS, line, sizeof line);
             EXPECT_STREQ(line, " 7 songs (0.0 MB) [0:00:00], 0 plays,  0:00:00 total playtime") << "all shown: no \"Found:\"";
         },
         {1, 4}, 4, {{0, L"theirs"}, {1, L"song 0"}}},
        // A drop rebuilds rows that did not change: nothing moves.
        {"drop", ranked(), {2, 5}, 2,
         [](SelectionBySong& t) {
             std::uint32_t record[7] = {6, 1, 0, 0, 0, 0, 0};  // type 6 with data
             SendMessageW(t.view, 0x8800, reinterpret_cast<WPARAM>(record), 0x100);
         },
         {2, 5}, 2, {{2, L"song 2"}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.cause);
        ASSERT_NO_FATAL_FAILURE(start(c.list));
        pick(c.selected, c.focus);
        c.act(*this);
        EXPECT_EQ(selectedRows(), c.selectedAfter);
        EXPECT_EQ(focusedRow(), c.focusAfter);
        for (const auto& [row, text] : c.rowsAfter) EXPECT_EQ(title(row), text) << row;
        TearDown();
        SetUp();
    }
}

// Hundreds of scattered rows selected: the list is handed its rows afresh rather than row by
// row, and still shows the same songs selected, the focus on its song, scrolled where it was.
TEST_F(SelectionBySong, AScatteredSelectionOfHundredsFollowsItsSongsAndTheScrollStays) {
    std::vector<Song> list;
    for (int i = 0; i < 400; ++i) list.push_back(song(i == 0 ? L"other" : L"song " + std::to_wstring(i), 100000 - i));
    ASSERT_NO_FATAL_FAILURE(start(list));
    std::set<int> every;
    for (int r = 0; r < 400; r += 2) every.insert(r);
    pick(every, 150);
    SendMessageW(viewList(view), LVM_ENSUREVISIBLE, 399, FALSE);
    SendMessageW(viewList(view), LVM_ENSUREVISIBLE, 200, FALSE);
    const auto top = SendMessageW(viewList(view), LVM_GETTOPINDEX, 0, 0);
    ASSERT_GT(top, 100);
    SetDlgItemTextW(view, IDC_SEARCH, L"song");
    ReferenceHost::pump(400);
    ASSERT_EQ(viewRowCount(view), 399);
    std::set<int> shifted;
    for (int r = 2; r < 400; r += 2) shifted.insert(r - 1);
    EXPECT_EQ(selectedRows(), shifted) << "every selected song one row up; \"other\" is hidden";
    EXPECT_EQ(focusedRow(), 149);
    EXPECT_EQ(SendMessageW(viewList(view), LVM_GETTOPINDEX, 0, 0), top);
}

// A column dragged wider in a list that has the focus all along: the width is the user's at
// once, before the view closes (the autosave writes it), and after it.
TEST_F(SelectionBySong, AWidthDraggedInTheFocusedListIsKeptAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start(ranked()));
    HWND list = viewList(view);
    HWND header = ListView_GetHeader(list);
    ShowWindow(host.mainWindow(), SW_SHOWNORMAL);
    SetForegroundWindow(host.mainWindow());
    SetFocus(list);
    const int before = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    // The header's own mouse messages: pressed on the divider after column 1, dragged, let go.
    RECT item{};
    ASSERT_TRUE(Header_GetItemRect(header, 1, &item));
    const int y = (item.top + item.bottom) / 2;
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.right - 1, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right + 39, y));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(item.right + 39, y));
    const int after = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    ASSERT_EQ(after, before + 40) << "the drag took";
    ASSERT_EQ(GetFocus(), list) << "no new focus to capture it";

    const std::wstring file = pluginFolder + L"\\ml_ranqo_list.ini";
    autosaveProc(nullptr, WM_TIMER, 0, GetTickCount());
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return readListFileKeys(file)[L"cwids1"] == std::to_wstring(after); }, 5000))
        << readListFileKeys(file)[L"cwids1"];
    host.quitPlugins();
    EXPECT_EQ(readListFileKeys(file)[L"cwids1"], std::to_wstring(after));
}

// The playing song climbs past three songs of its rating in one second: each song keeps its
// selection, and the focus stays on its song.
TEST_F(SelectionBySong, AClimbPastSeveralEqualSongsCarriesEverySongsSelection) {
    std::vector<Song> list;
    const std::int32_t ratings[] = {104, 103, 100, 100, 100, 99, 98};
    for (int i = 0; i < 7; ++i) list.push_back(song(L"song " + std::to_wstring(i), ratings[i]));
    ASSERT_NO_FATAL_FAILURE(start(list));
    const std::wstring climber = songPath(songs[5], 5);
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(climber.c_str()), 13003);
    ReferenceHost::pump(100);  // registered: the current song, at row 5
    ASSERT_EQ(title(5), L"song 5");
    pick({1, 2, 4, 5}, 3);
    host.setPlaying(1);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return title(2) == L"song 5"; }, 3500)) << "reaches 100 and overtakes all three";
    host.setPlaying(0);
    EXPECT_EQ(title(3), L"song 2");
    EXPECT_EQ(title(5), L"song 4");
    EXPECT_EQ(selectedRows(), (std::set<int>{1, 2, 3, 5})) << "song 1, the climber, song 2 and song 4";
    EXPECT_EQ(focusedRow(), 4) << "on song 3, one row down";
}

}  // namespace
