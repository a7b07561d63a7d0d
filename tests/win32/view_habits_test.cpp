// The habits a music-library user brings, through the real ml_ranqo.dll in the reference host
// and real input: the keys of the list and the search box, sorting by a header click, the
// undo of a clear from the row menu, and the export from the tree item's menu.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/synthetic_input_win32.h"
#include "res/resource.h"
#include "test_support_win32.h"

namespace {

// The row menus' stand-in for TrackPopupMenu: what was shown, where, and the answer.
struct MenuCall {
    std::vector<UINT> items;  // ids in order, 0 for a separator
    POINT at{};
};
std::vector<MenuCall> menuCalls;
UINT menuAnswer = 0;
BOOL WINAPI fakeTrackPopupMenu(HMENU menu, UINT, int x, int y, int, HWND, const RECT*) {
    MenuCall call;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) call.items.push_back(GetMenuItemID(menu, i) == UINT(-1) ? 0 : GetMenuItemID(menu, i));
    call.at = POINT{x, y};
    menuCalls.push_back(call);
    return static_cast<BOOL>(menuAnswer);
}

void key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

// A key with its modifiers held, as a person presses it.
void press(WORD vk, std::vector<WORD> held = {}) {
    for (WORD m : held) key(m, false);
    key(vk, false);
    key(vk, true);
    for (auto m = held.rbegin(); m != held.rend(); ++m) key(*m, true);
    ReferenceHost::pump(150);
}

// Clicks further apart than a double-click, as a person's separate clicks are.
void clickAt(POINT at, bool right = false, bool control = false, bool shift = false) {
    static DWORD last = 0;
    while (GetTickCount() - last <= GetDoubleClickTime() + 50) ReferenceHost::pump(50);
    sendMouseAt(0, at);
    ReferenceHost::pump(30);
    if (control) key(VK_CONTROL, false);
    if (shift) key(VK_SHIFT, false);
    sendMouseButton(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    sendMouseButton(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
    if (shift) key(VK_SHIFT, true);
    if (control) key(VK_CONTROL, true);
    last = GetTickCount();
    ReferenceHost::pump(200);
}

class ViewHabits : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        menuCalls.clear();
        menuAnswer = 0;
    }
    // Row i is "song i" in ranking order; lengths rise the other way round except song 0's.
    void start(int count, const std::wstring& settings = L"") {
        for (int i = 0; i < count; ++i) {
            Song s = song(L"song " + std::to_wstring(i), 100000 - i);
            s.songLength = i == 0 ? 500 : 300 - i;
            s.playCount = 10 + i;
            songs.push_back(s);
        }
        writeListFile(pluginFolder, songs, settings);
        ASSERT_NO_FATAL_FAILURE(startHost());
        ASSERT_NE(patchImport(host.plugins().at(0).module, "user32.dll", "TrackPopupMenu",
                              reinterpret_cast<void*>(&fakeTrackPopupMenu)),
                  nullptr);
        ShowWindow(host.mainWindow(), SW_SHOWNORMAL);
        SetWindowPos(host.mainWindow(), HWND_TOP, 20, 20, 1000, 700, SWP_SHOWWINDOW);
        SetForegroundWindow(host.mainWindow());
        host.selectTreeItem(treeItemId());
        view = host.currentView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == count; }, 2000));
    }
    POINT rowPoint(int row) const {
        RECT r{};
        r.left = LVIR_LABEL;
        SendMessageW(viewList(view), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        POINT p{r.left + 20, (r.top + r.bottom) / 2};
        ClientToScreen(viewList(view), &p);
        return p;
    }
    // Clicks the rows as a person does: the first plainly, the others with Ctrl held.
    void clickRows(const std::vector<int>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) clickAt(rowPoint(rows[i]), false, i > 0);
    }
    POINT headerPoint(const wchar_t* text) const {
        HWND header = ListView_GetHeader(viewList(view));
        for (int i = 0; i < Header_GetItemCount(header); ++i) {
            wchar_t name[64] = {};
            HDITEMW item{};
            item.mask = HDI_TEXT;
            item.pszText = name;
            item.cchTextMax = 64;
            Header_GetItem(header, i, &item);
            if (std::wstring(name) != text) continue;
            RECT r{};
            Header_GetItemRect(header, i, &r);
            POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            ClientToScreen(header, &p);
            return p;
        }
        ADD_FAILURE() << "no header " << std::string(text, text + wcslen(text));
        return POINT{};
    }
    int headerSortFormat(int column) const {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(ListView_GetHeader(viewList(view)), column, &item);
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    }
    std::wstring titles() const {
        std::wstring t;
        for (int r = 0; r < viewRowCount(view); ++r) t += (r ? L"," : L"") + viewCell(view, r, 0).substr(5);
        return t;
    }
    std::set<int> selectedRows() const {
        std::set<int> rows;
        for (int r = 0; r < viewRowCount(view); ++r)
            if (viewRowSelected(view, r)) rows.insert(r);
        return rows;
    }
    std::wstring statusText() const {
        wchar_t text[512] = {};
        GetDlgItemTextW(view, IDC_STATUS, text, 512);
        return text;
    }
    // The enqueue flags of the songs sent to the player since the mark.
    std::vector<std::uint32_t> sentFlags(std::size_t from) const {
        std::vector<std::uint32_t> flags;
        for (std::size_t i = from; i < host.libraryRequests.size(); ++i)
            if (host.libraryRequests[i].request == 0x302) flags.push_back(host.libraryRequests[i].word(2));
        return flags;
    }

    std::vector<Song> songs;
    HWND view = nullptr;
};

TEST_F(ViewHabits, EachKeyDoesWhatItsMenuItemDoes) {
    ASSERT_NO_FATAL_FAILURE(start(6));
    HWND search = GetDlgItem(view, IDC_SEARCH);
    struct Case {
        const char* name;
        std::vector<int> rows;  // clicked before the key, the first plainly
        WORD vk;
        std::vector<WORD> held;
        std::function<void()> check;
    };
    std::size_t mark = 0;
    const Case cases[] = {
        {"Enter plays", {1, 3}, VK_RETURN, {}, [&] { EXPECT_EQ(sentFlags(mark), (std::vector<std::uint32_t>{0, 1})); }},
        {"Shift+Enter enqueues", {2}, VK_RETURN, {VK_SHIFT}, [&] { EXPECT_EQ(sentFlags(mark), (std::vector<std::uint32_t>{1})); }},
        {"Delete clears", {1, 3}, VK_DELETE, {}, [&] { EXPECT_EQ(titles(), L"0,2,4,5"); }},
        {"Ctrl+Z undoes it, the songs selected", {0}, 'Z', {VK_CONTROL}, [&] {
             EXPECT_EQ(titles(), L"0,1,2,3,4,5");
             EXPECT_EQ(selectedRows(), (std::set<int>{1, 3}));
         }},
        {"Ctrl+Z with nothing left does nothing", {0}, 'Z', {VK_CONTROL}, [&] { EXPECT_EQ(titles(), L"0,1,2,3,4,5"); }},
        {"Ctrl+A selects every row", {2}, 'A', {VK_CONTROL}, [&] { EXPECT_EQ(selectedRows().size(), 6u); }},
        {"Shift+F10 opens the row menu at the focused row", {4}, VK_F10, {VK_SHIFT}, [&] {
             ASSERT_EQ(menuCalls.size(), 1u);
             EXPECT_EQ(menuCalls[0].items.back(), static_cast<UINT>(ID_ROW_CLEAR));
             const POINT row = rowPoint(4);
             EXPECT_LE(std::abs(menuCalls[0].at.y - row.y), 20) << "not at the mouse";
             EXPECT_EQ(selectedRows(), (std::set<int>{4}));
         }},
        {"the Apps key too, once", {2, 5}, VK_APPS, {}, [&] {
             ASSERT_EQ(menuCalls.size(), 1u);
             EXPECT_EQ(menuCalls[0].items.size(), 4u) << "the menu of several rows";
             EXPECT_LE(std::abs(menuCalls[0].at.y - rowPoint(5).y), 20);
         }},
        {"Ctrl+F goes to the search box", {1}, 'F', {VK_CONTROL}, [&] { EXPECT_EQ(GetFocus(), search); }},
        {"F3 too", {1}, VK_F3, {}, [&] { EXPECT_EQ(GetFocus(), search); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickRows(c.rows);
        ASSERT_EQ(GetFocus(), viewList(view));
        mark = host.libraryRequests.size();
        menuCalls.clear();
        // The mouse stays away from the rows, so that a menu at the mouse would show.
        sendMouseAt(0, POINT{5, 5});
        press(c.vk, c.held);
        c.check();
    }

    // The search box: Escape empties it (the view shows every song again), Down goes into the list.
    SetFocus(search);
    typeText(L"song 4");
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 1; }, 2000));
    press(VK_ESCAPE);
    EXPECT_EQ(GetWindowTextLengthW(search), 0);
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 6; }, 2000));
    EXPECT_TRUE(IsWindow(view)) << "Escape cancels nothing around the view";
    press(VK_DOWN);
    EXPECT_EQ(GetFocus(), viewList(view));
    EXPECT_GE(SendMessageW(viewList(view), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 0);
}

TEST_F(ViewHabits, HeaderClicksSortUpDownAndBackWithTheArrowTheStatusLineAndTheSelection) {
    ASSERT_NO_FATAL_FAILURE(start(5));
    clickRows({0, 3});  // songs 0 and 3
    const int lengthColumn = 2;  // Title, Size, Length with the default columns
    const struct Step {
        const wchar_t* order;
        int arrow;
        const wchar_t* status;
        std::set<int> selected;
    } steps[] = {
        {L"4,3,2,1,0", HDF_SORTUP, L"Sorted by Length, ascending. ", {1, 4}},
        {L"0,1,2,3,4", HDF_SORTDOWN, L"Sorted by Length, descending. ", {0, 3}},
        {L"0,1,2,3,4", 0, L" 5 songs", {0, 3}},
    };
    for (const Step& s : steps) {
        clickAt(headerPoint(L"Length"));
        EXPECT_EQ(titles(), s.order);
        EXPECT_EQ(headerSortFormat(lengthColumn), s.arrow);
        EXPECT_EQ(headerSortFormat(0), 0);
        const std::wstring status = statusText();
        EXPECT_EQ(status.rfind(s.status, 0), 0u) << std::string(status.begin(), status.end());
        EXPECT_EQ(selectedRows(), s.selected) << "the selection stays with songs 0 and 3";
    }
    // Once more ascending; the list file keeps the choice, as a column position.
    clickAt(headerPoint(L"Length"));
    host.quitPlugins();
    const auto keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys.at(L"sortdir"), L"1");
    EXPECT_EQ(keys.at(L"sortcol"), L"2");
}

// A selection made with a click, a shift-click's range, ctrl-clicks and Ctrl+Space follows its
// songs through two re-sorts by a header click.
TEST_F(ViewHabits, ASelectionOfRangesClicksAndKeysFollowsItsSongsThroughASort) {
    ASSERT_NO_FATAL_FAILURE(start(10));
    clickAt(rowPoint(1));
    clickAt(rowPoint(5), false, false, true);
    ASSERT_EQ(selectedRows(), (std::set<int>{1, 2, 3, 4, 5}));
    clickAt(rowPoint(3), false, true);
    clickAt(rowPoint(8), false, true);
    press(VK_DOWN, {VK_CONTROL});
    press(VK_SPACE, {VK_CONTROL});
    ASSERT_EQ(selectedRows(), (std::set<int>{1, 2, 4, 5, 8, 9}));
    // By Length: song 0 is the longest, then song 1, and so on.
    clickAt(headerPoint(L"Length"));
    ASSERT_EQ(titles(), L"9,8,7,6,5,4,3,2,1,0");
    EXPECT_EQ(selectedRows(), (std::set<int>{0, 1, 4, 5, 7, 8}));
    EXPECT_EQ(SendMessageW(viewList(view), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 0) << "on song 9";
    clickAt(headerPoint(L"Length"));
    ASSERT_EQ(titles(), L"0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(selectedRows(), (std::set<int>{1, 2, 4, 5, 8, 9}));
}

// Every row selected, then a search that keeps a hundred of them: the list is given its rows
// and their states afresh, and afterwards a click anywhere on a row (here in its Length cell)
// still selects that row alone, and the keys move from it.
TEST_F(ViewHabits, AfterARebuildOfManySelectedRowsAClickOnAnyCellPicksItsRow) {
    ASSERT_NO_FATAL_FAILURE(start(300));
    clickRows({0});
    press('A', {VK_CONTROL});
    ASSERT_EQ(selectedRows().size(), 300u);
    HWND search = GetDlgItem(view, IDC_SEARCH);
    SetFocus(search);
    typeText(L"\"song 1\"");  // song 1 and songs 10 to 19 and 100 to 199
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 111; }, 2000));
    ASSERT_EQ(selectedRows().size(), 111u) << "every song shown was selected";

    HWND list = viewList(view);
    RECT length{};
    length.top = 2;  // the Length column's cell of row 5
    length.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 5, reinterpret_cast<LPARAM>(&length)));
    POINT cell{(length.left + length.right) / 2, (length.top + length.bottom) / 2};
    ClientToScreen(list, &cell);
    clickAt(cell);
    EXPECT_EQ(selectedRows(), (std::set<int>{5}));
    press(VK_DOWN, {VK_SHIFT});
    EXPECT_EQ(selectedRows(), (std::set<int>{5, 6}));
}

// A rebuild that changes the row count holds the view's drawing off meanwhile: the view is
// shown afterwards with the list's new scroll range, what its controls had to paint is still
// painted, and a view the library hid stays hidden.
TEST_F(ViewHabits, ARebuildLeavesTheViewShownOrHiddenAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start(300));
    HWND list = viewList(view);
    SetFocus(GetDlgItem(view, IDC_SEARCH));
    typeText(L"\"song 1\"");
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 111; }, 2000));
    EXPECT_TRUE(IsWindowVisible(view));
    SCROLLINFO bar{};
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_RANGE;
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &bar));
    EXPECT_EQ(bar.nMax, 110);
    RECT shown{};
    GetWindowRect(list, &shown);
    EXPECT_EQ(WindowFromPoint(POINT{shown.right - 5, (shown.top + shown.bottom) / 2}), list) << "its scroll bar is there to take the mouse";

    // A search box whose new text the rebuild came before it painted (the settle timer's
    // message handled first) paints it afterwards: holding the view's drawing off dropped it.
    HWND search = GetDlgItem(view, IDC_SEARCH);
    UpdateWindow(view);
    SetWindowTextW(search, L"\"song 3\"");  // song 3 and songs 30 to 39
    ASSERT_TRUE(GetUpdateRect(search, nullptr, FALSE));
    SendMessageW(view, WM_TIMER, 500, 0);  // the search timer, as the system dispatches it
    ASSERT_EQ(viewRowCount(view), 11);
    EXPECT_TRUE(GetUpdateRect(search, nullptr, FALSE)) << "its new text is still to be painted";

    ShowWindow(view, SW_HIDE);
    SetDlgItemTextW(view, IDC_SEARCH, L"");
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 300; }, 2000));
    EXPECT_EQ(GetWindowLongPtrW(view, GWL_STYLE) & WS_VISIBLE, 0);
}

TEST_F(ViewHabits, AListSortedByAColumnOpensSorted) {
    ASSERT_NO_FATAL_FAILURE(start(4, L"sortdir=1\r\nsortcol=2\r\n"));
    EXPECT_EQ(titles(), L"3,2,1,0");  // ascending by length: song 3 (297 s) first, song 0 (500 s) last
    EXPECT_EQ(headerSortFormat(2), HDF_SORTUP);
}

TEST_F(ViewHabits, SortedByAColumnThePlayingSongKeepsItsRowWhileItsCellsCount) {
    // By play length, all 0: the ranking orders the ties. A re-sort would send the playing
    // song to the end as its play length grows.
    ASSERT_NO_FATAL_FAILURE(start(4, L"sortdir=1\r\nsortcol=5\r\n"));
    ASSERT_EQ(titles(), L"0,1,2,3");
    const std::wstring playing = songPath(songs[1], 1);
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(playing.c_str()), 13003);
    ReferenceHost::pump(100);
    host.setPlaying(1);
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return viewCell(view, 1, 5) == L"0:03"; }, 6000)) << "its cells count up";
    host.setPlaying(0);
    EXPECT_EQ(titles(), L"0,1,2,3");
}

TEST_F(ViewHabits, UnknownSortValuesShowTheRankingAndAreWrittenBackAsRead) {
    ASSERT_NO_FATAL_FAILURE(start(3, L"sortdir=7\r\nsortcol=40\r\n"));
    EXPECT_EQ(titles(), L"0,1,2");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(headerSortFormat(c), 0);
    host.quitPlugins();
    const auto keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys.at(L"sortdir"), L"7");
    EXPECT_EQ(keys.at(L"sortcol"), L"40");
}

TEST_F(ViewHabits, TheRowMenuOffersUndoClearOnlyWhileThereIsSomethingToUndo) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    const std::vector<UINT> oneRow{ID_ROW_PLAY, ID_ROW_ENQUEUE, 0, ID_ROW_FILE_INFO, 0, ID_ROW_CLEAR};
    std::vector<UINT> withUndo = oneRow;
    withUndo.insert(withUndo.end(), {0u, static_cast<UINT>(ID_ROW_UNDO_CLEAR)});

    menuAnswer = ID_ROW_CLEAR;
    clickAt(rowPoint(1), true);
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].items, oneRow) << "nothing to undo yet";
    EXPECT_EQ(titles(), L"0,2");

    // Below the rows: no selection, and the menu is the undo alone.
    menuCalls.clear();
    menuAnswer = 0;
    RECT list{};
    GetWindowRect(viewList(view), &list);
    clickAt(POINT{list.left + 60, list.bottom - 30}, true);
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].items, (std::vector<UINT>{ID_ROW_UNDO_CLEAR}));

    menuCalls.clear();
    clickAt(rowPoint(0), true);
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].items, withUndo);
    menuCalls.clear();
    clickAt(rowPoint(0), true);
    EXPECT_EQ(menuCalls.at(0).items, withUndo) << "the loaded menu keeps its own items";

    menuCalls.clear();
    menuAnswer = ID_ROW_UNDO_CLEAR;
    clickAt(rowPoint(0), true);
    EXPECT_EQ(titles(), L"0,1,2");
    menuCalls.clear();
    clickAt(rowPoint(0), true);
    EXPECT_EQ(menuCalls.at(0).items, oneRow) << "nothing left to undo";

    // The song came back with its counts, and the list file has it again.
    host.quitPlugins();
    const auto keys = readListFileKeys(pluginFolder + L"\\ml_ranqo_list.ini");
    EXPECT_EQ(keys.at(L"total"), L"3");
    bool found = false;
    for (int i = 0; i < 3; ++i)
        if (keys.at(L"song" + std::to_wstring(i) + L"title") == L"song 1") {
            found = true;
            EXPECT_EQ(keys.at(L"song" + std::to_wstring(i) + L"playcount"), L"11");
            EXPECT_EQ(keys.at(L"song" + std::to_wstring(i) + L"songlen"), L"299");
        }
    EXPECT_TRUE(found);
}

// The save dialog, driven from inside its modal loop: the file name typed into its box, then
// Enter; an overwrite question answered Yes.
std::wstring exportName;
void CALLBACK fillSaveDialog(HWND, UINT, UINT_PTR id, DWORD) {
    for (HWND dialog : windowsCaptioned(L"Export ranking")) {
        KillTimer(nullptr, id);
        HWND box = GetDlgItem(dialog, 0x47C);  // the file name (cmb13)
        if (!box) box = GetDlgItem(dialog, 0x480);
        SetWindowTextW(box, exportName.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
}
BOOL CALLBACK pressYes(HWND w, LPARAM) {
    if (IsWindowVisible(w) && GetDlgItem(w, IDYES)) PostMessageW(w, WM_COMMAND, IDYES, 0);
    return TRUE;
}
void CALLBACK answerOverwrite(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), pressYes, 0); }
void CALLBACK cancelSaveDialog(HWND, UINT, UINT_PTR id, DWORD) {
    for (HWND dialog : windowsCaptioned(L"Export ranking")) {
        KillTimer(nullptr, id);
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
}
// Top-level windows of any thread of this process with this caption.
struct CaptionedSearch {
    const wchar_t* caption;
    std::vector<HWND> found;
};
BOOL CALLBACK collectProcessWindow(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<CaptionedSearch*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t text[128] = {};
    GetWindowTextW(w, text, 128);
    if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::wstring(text) == s->caption) s->found.push_back(w);
    return TRUE;
}
std::vector<HWND> boxesCaptioned(const wchar_t* caption) {
    CaptionedSearch search{caption, {}};
    EnumWindows(collectProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring boxText(HWND box) {
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    return text;
}

class ViewExport : public ViewHabits {
protected:
    // The tree item's menu, its fourth item, and the dialog given the name.
    void exportTo(const std::wstring& path) {
        exportName = path;
        menuAnswer = ID_TREE_EXPORT;  // the stand-in answers the tree item's menu too
        const UINT_PTR filler = SetTimer(nullptr, 0, 100, fillSaveDialog);
        const UINT_PTR yes = SetTimer(nullptr, 0, 100, answerOverwrite);
        host.rightClickTreeItem(treeItemId());
        KillTimer(nullptr, filler);
        KillTimer(nullptr, yes);
    }
    std::string waitForFile(const std::wstring& path) {
        std::string bytes;
        ReferenceHost::pumpUntil([&] { return !(bytes = readFileBytes(path)).empty(); }, 5000);
        return bytes;
    }
};

TEST_F(ViewExport, WritesTheShownSongsInTheShownOrderAsM3u8OrCsv) {
    ASSERT_NO_FATAL_FAILURE(start(12));
    TempFolder out(L"export");
    // The search in force and the order shown: songs 1, 10 and 11, sorted by length.
    SetFocus(GetDlgItem(view, IDC_SEARCH));
    typeText(L"song 1");
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return viewRowCount(view) == 3; }, 2000));
    clickAt(headerPoint(L"Length"));
    ASSERT_EQ(titles(), L"11,10,1");

    exportTo(out.path + L"\\ranking.m3u8");
    const std::string m3u = waitForFile(out.path + L"\\ranking.m3u8");
    std::string expected = "#EXTM3U\r\n";
    for (int i : {11, 10, 1}) {
        const std::wstring p = songPath(songs[static_cast<std::size_t>(i)], static_cast<std::size_t>(i));
        expected += "#EXTINF:" + std::to_string(300 - i) + ",song " + std::to_string(i) + "\r\n" +
                    std::string(p.begin(), p.end()) + "\r\n";
    }
    EXPECT_EQ(m3u, expected);

    exportTo(out.path + L"\\ranking.csv");
    const std::string csv = waitForFile(out.path + L"\\ranking.csv");
    ASSERT_GT(csv.size(), 3u);
    EXPECT_EQ(csv.substr(0, 8), "\xEF\xBB\xBFTitle");
    EXPECT_NE(csv.find("\r\nsong 11,"), std::string::npos);
    EXPECT_LT(csv.find("\r\nsong 11,"), csv.find("\r\nsong 1,"));
    EXPECT_EQ(out.files().size(), 2u) << "no temporary file left";
}

TEST_F(ViewExport, AFileThatCannotBeReplacedIsLeftAsItWasAndABoxNamesIt) {
    ASSERT_NO_FATAL_FAILURE(start(3));
    TempFolder out(L"export");
    const std::wstring target = out.path + L"\\held.m3u8";
    ASSERT_TRUE(writeFileBytes(target, "kept"));
    // Another program holds it open and shares nothing: it can be neither replaced nor deleted.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    exportTo(target);
    std::vector<HWND> boxes;
    ReferenceHost::pumpUntil([&] { return !(boxes = boxesCaptioned(L"Ranqo")).empty(); }, 5000);
    ASSERT_EQ(boxes.size(), 1u) << "the failure is told";
    EXPECT_NE(boxText(boxes[0]).find(target), std::wstring::npos) << "naming the file";
    PostMessageW(boxes[0], WM_COMMAND, IDOK, 0);
    ReferenceHost::pumpUntil([&] { return boxesCaptioned(L"Ranqo").empty(); }, 3000);
    CloseHandle(held);
    EXPECT_EQ(readFileBytes(target), "kept");
    EXPECT_EQ(out.files().size(), 1u) << "no temporary file left";

    // A cancelled dialog writes nothing.
    exportName.clear();
    menuAnswer = ID_TREE_EXPORT;
    const UINT_PTR cancel = SetTimer(nullptr, 0, 100, cancelSaveDialog);
    host.rightClickTreeItem(treeItemId());
    KillTimer(nullptr, cancel);
    ReferenceHost::pump(300);
    EXPECT_EQ(out.files().size(), 1u);
}

}  // namespace
