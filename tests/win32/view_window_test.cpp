// The view as the Media Library sees it: the real ml_ranqo.dll in the reference host, its
// library window answering the skin requests with the test's own functions.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "res/resource.h"
#include "test_support_win32.h"

namespace {

// The library's side of the skin requests, as literal numbers: message 0x1400, request
// 0x600 with the function's number, 0x500 with the list.
struct Anchor {
    std::int32_t controlId;
    std::uint32_t anchor;
    std::int32_t rect[4];
};
static_assert(sizeof(Anchor) == 24);

struct FakeSkin {
    bool answer = true;  // false: every request answers 0, as a library without skin
    std::vector<WPARAM> asked;  // the arguments of 0x600, in order
    std::vector<HWND> skinnedLists;
    std::vector<HFONT> fonts;  // every font handed out
    COLORREF text = RGB(0xE0, 0xE0, 0xE0);
    COLORREF background = RGB(0x20, 0x22, 0x28);
    int resizeInits = 0;
    int resizes = 0;
    std::vector<std::pair<std::int32_t, std::uint32_t>> anchors;  // as the set-up saw them
    int anchorCount = 0;
    UINT answerMessage = 0;  // the dialog-message function answers 1 for this message
    int offered = 0;         // messages offered to the dialog-message function
    std::vector<UINT> offeredMessages;
};
FakeSkin* skin = nullptr;

COLORREF __cdecl skinColour(int index) { return index == 1 ? skin->text : skin->background; }
INT_PTR __cdecl skinDialogMessage(HWND, UINT message, WPARAM, LPARAM) {
    ++skin->offered;
    skin->offeredMessages.push_back(message);
    return message == skin->answerMessage ? 1 : 0;
}
void __cdecl skinResizeInit(HWND, Anchor* anchors, int count) {
    ++skin->resizeInits;
    skin->anchorCount = count;
    skin->anchors.clear();
    for (int i = 0; i < count; ++i) skin->anchors.emplace_back(anchors[i].controlId, anchors[i].anchor);
}
void __cdecl skinResize(HWND, Anchor*, int) { ++skin->resizes; }

LRESULT CALLBACK librarySkinSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == 0x1400 && lParam == 0x600) {
        skin->asked.push_back(wParam);
        if (!skin->answer) return 0;
        switch (wParam) {
        case 1: return reinterpret_cast<LRESULT>(&skinColour);
        case 2: return reinterpret_cast<LRESULT>(&skinDialogMessage);
        case 32: return reinterpret_cast<LRESULT>(&skinResizeInit);
        case 33: return reinterpret_cast<LRESULT>(&skinResize);
        case 66: {
            HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
            skin->fonts.push_back(font);
            return reinterpret_cast<LRESULT>(font);
        }
        }
        return 0;
    }
    if (message == 0x1400 && lParam == 0x500) {
        // Kept from the host's own skin, which would paint over the colours under test.
        skin->skinnedLists.push_back(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Counts the texts set on the status line: one per rebuild of the view.
LRESULT CALLBACK countingSetText(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR counter) {
    if (message == WM_SETTEXT) ++*reinterpret_cast<int*>(counter);
    return DefSubclassProc(window, message, wParam, lParam);
}

// The shell call behind the maker's links, caught in the DLL's import table so that no
// browser starts.
struct ShellCall {
    HWND owner;
    std::wstring verb, file;
    bool noParameters, noDirectory;
    INT show;
};
std::vector<ShellCall> shellCalls;
HINSTANCE WINAPI fakeShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
    shellCalls.push_back({owner, verb ? verb : L"", file ? file : L"", parameters == nullptr, directory == nullptr, show});
    return reinterpret_cast<HINSTANCE>(33);
}

class View : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        skin = &fakeSkin;
        shellCalls.clear();
    }
    void TearDown() override {
        HostFixture::TearDown();
        for (HFONT font : fakeSkin.fonts) DeleteObject(font);
        skin = nullptr;
    }
    // Starts the host with the skin answering from its library window.
    void start(const std::vector<Song>& songs = {}, const std::wstring& settings = L"", bool withListFile = true) {
        if (withListFile) writeListFile(pluginFolder, songs, settings);
        ASSERT_NO_FATAL_FAILURE(startHost());
        ASSERT_TRUE(SetWindowSubclass(host.libraryWindow(), librarySkinSubclass, 1, 0));
    }
    // Opens the view as the library does when the user selects the tree item, and waits for
    // its rows (the view fills them 1 ms after its creation).
    HWND open(int expectedRows) {
        host.selectTreeItem(treeItemId());
        HWND view = host.currentView();
        if (!view) return nullptr;
        ReferenceHost::pumpUntil([&] { return rowCount(view) == expectedRows; }, 2000);
        return view;
    }
    static HWND list(HWND view) { return viewList(view); }
    static int rowCount(HWND view) { return viewRowCount(view); }
    static std::wstring cell(HWND view, int row, int column, int capacity = 4096) { return viewCell(view, row, column, capacity); }
    static std::vector<std::wstring> headers(HWND view) {
        HWND header = ListView_GetHeader(list(view));
        std::vector<std::wstring> texts;
        for (int i = 0; i < Header_GetItemCount(header); ++i) {
            wchar_t text[64] = {};
            HDITEMW item{};
            item.mask = HDI_TEXT;
            item.pszText = text;
            item.cchTextMax = 64;
            Header_GetItem(header, i, &item);
            texts.push_back(text);
        }
        return texts;
    }
    static std::vector<int> widths(HWND view) {
        std::vector<int> w;
        for (int i = 0; i < Header_GetItemCount(ListView_GetHeader(list(view))); ++i)
            w.push_back(static_cast<int>(SendMessageW(list(view), LVM_GETCOLUMNWIDTH, i, 0)));
        return w;
    }
    static std::string statusLine(HWND view) {
        char text[600] = {};
        GetDlgItemTextA(view, IDC_STATUS, text, sizeof text);
        return text;
    }
    static std::wstring rowTitle(HWND view, int row) { return cell(view, row, 0); }
    static bool selected(HWND view, int row) { return viewRowSelected(view, row); }
    static void select(HWND view, int row, bool on) { selectViewRow(view, row, on); }
    // The view's answer to a type-ahead request, as the list control sends it.
    static std::pair<INT_PTR, LONG_PTR> findItem(HWND view, int start, UINT flags, const wchar_t* text) {
        NMLVFINDITEMW request{};
        request.hdr.hwndFrom = list(view);
        request.hdr.idFrom = IDC_LIST;
        request.hdr.code = LVN_ODFINDITEMW;
        request.iStart = start;
        request.lvfi.flags = flags;
        request.lvfi.psz = text;
        SetWindowLongPtrW(view, DWLP_MSGRESULT, 12345);
        const INT_PTR answer = SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&request));
        return {answer, GetWindowLongPtrW(view, DWLP_MSGRESULT)};
    }

    FakeSkin fakeSkin;
};

TEST_F(View, CreatedDestroyedAndCreatedAgain) {
    std::vector<Song> songs{song(L"first", 30), song(L"second", 20), song(L"third", 10)};
    start(songs, L"cwids0=333\r\ncwids1=61\r\ncwids2=47\r\ncwids4=-40\r\n");  // a hand-edited negative width
    host.selectTreeItem(treeItemId());
    HWND view = host.currentView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetParent(view), host.paneWindow());
    EXPECT_EQ(rowCount(view), 0) << "filled by the 1 ms timer, not at creation";
    EXPECT_EQ(fakeSkin.asked, (std::vector<WPARAM>{1, 2, 32, 33, 66, 66})) << "skin functions, then a font at attach and at the columns";
    EXPECT_EQ(fakeSkin.skinnedLists, std::vector<HWND>{list(view)});
    EXPECT_EQ(fakeSkin.resizeInits, 1);
    EXPECT_EQ(fakeSkin.anchorCount, 5);
    const std::vector<std::pair<std::int32_t, std::uint32_t>> anchors{
        {1001, 0x0111}, {1082, 0x1111}, {1031, 0x0011}, {1064, 0x1010}, {1006, 0x1010}};
    EXPECT_EQ(fakeSkin.anchors, anchors);
    EXPECT_GT(fakeSkin.resizes, 0) << "the host sized the view";
    EXPECT_EQ(headers(view), (std::vector<std::wstring>{L"Title", L"Size", L"Length", L"Created", L"Play Count", L"Play length",
                                                        L"Last played", L"First played"}));
    EXPECT_EQ(widths(view), (std::vector<int>{333, 61, 47, 100, 0, 64, 100, 100})) << "the stored widths by position, shut below 0";
    EXPECT_EQ(SendMessageW(list(view), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x820 | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_INFOTIP);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(list(view), WM_GETFONT, 0, 0)), fakeSkin.fonts.back());
    EXPECT_EQ(GetObjectType(fakeSkin.fonts.front()), 0u) << "the font it replaced is deleted";
    EXPECT_EQ(SendMessageW(list(view), LVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(fakeSkin.text));
    EXPECT_EQ(SendMessageW(list(view), LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(fakeSkin.background));
    EXPECT_EQ(SendMessageW(list(view), LVM_GETTEXTBKCOLOR, 0, 0), static_cast<LRESULT>(fakeSkin.background));
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return rowCount(view) == 3; }, 2000));
    EXPECT_EQ(rowTitle(view, 0), L"first");
    EXPECT_EQ(rowTitle(view, 2), L"third");

    // Dropping the tree item onto the view answers -1, onto the tree 1.
    RECT r{};
    GetWindowRect(list(view), &r);
    POINT onList{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SetWindowPos(host.mainWindow(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ReferenceHost::pump(50);
    EXPECT_EQ(send(0x104, treeItemId(), reinterpret_cast<INT_PTR>(&onList)), -1);

    // The library destroys it; the next one is built afresh from the settings.
    DestroyWindow(view);
    EXPECT_EQ(send(0x104, treeItemId(), reinterpret_cast<INT_PTR>(&onList)), 1) << "no view any more";
    EXPECT_EQ(send(0x100, treeItemId() + 1, reinterpret_cast<INT_PTR>(host.paneWindow())), 0) << "another plug-in's item";

    host.configurePlugin(0);
    const auto dialogs = windowsCaptioned(L"Ranqo Options");
    ASSERT_EQ(dialogs.size(), 1u);
    SendMessageW(GetDlgItem(dialogs[0], IDC_SHOW_RATING), BM_CLICK, 0, 0);
    SendMessageW(dialogs[0], WM_COMMAND, IDOK, 0);

    fakeSkin.asked.clear();
    fakeSkin.text = RGB(0x10, 0x10, 0x10);
    view = open(3);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(fakeSkin.asked, (std::vector<WPARAM>{1, 2, 32, 33, 66, 66})) << "fetched again";
    EXPECT_EQ(fakeSkin.resizeInits, 2);
    EXPECT_EQ(headers(view).size(), 9u);
    EXPECT_EQ(headers(view)[1], L"Rating");
    EXPECT_EQ(SendMessageW(list(view), LVM_GETTEXTCOLOR, 0, 0), RGB(0x10, 0x10, 0x10));
    EXPECT_EQ(rowCount(view), 3);
}

TEST_F(View, WithoutSkinFunctionsOrListFile) {
    fakeSkin.answer = false;
    start({}, L"", false);
    HWND view = open(0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(SendMessageW(list(view), LVM_GETTEXTCOLOR, 0, 0), 0xFFFFFF) << "white on black";
    EXPECT_EQ(SendMessageW(list(view), LVM_GETBKCOLOR, 0, 0), 0);
    EXPECT_EQ(fakeSkin.asked, (std::vector<WPARAM>{1, 2, 32, 33, 66, 66}));
    ReferenceHost::pumpUntil([&] { return !statusLine(view).empty() && statusLine(view) != "Text..."; }, 2000);
    EXPECT_EQ(statusLine(view), " 0 songs (0.0 MB) [0:00:00], 0 plays,  0:00:00 total playtime");
    EXPECT_EQ(widths(view)[0], 300) << "a first start has the list file's default widths";
}

TEST_F(View, EveryCellReadsBackThroughTheListsOwnTextMessage) {
    // 2024-02-29 13:07 local, and the epoch itself.
    const std::uint64_t leapDay = (154'556ull * 1440 + 13 * 60 + 7) * 600'000'000ull;
    const std::wstring longTitle = std::wstring(1999, L'x') + L'!';
    std::vector<Song> songs{
        {L"Caf\x00E9 \"live\" \x65E5\x672C", 300, 2500, 7, 4500, 5123, 4500, leapDay, leapDay + 600'000'000ull, 0, L""},
        {L"", 200, 0, 0, 0, 0, 0, 0, 0, 0, L""},
        {longTitle, 100, 0, 1, 59, 1, 59, 0, 0, 0, L""},
    };
    start(songs, L"showrating=1\r\n");
    HWND view = open(3);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(rowCount(view), 3);
    const std::vector<std::vector<std::wstring>> expected{
        {songs[0].title, L"300", L"5123", L"75:00", L"01/01/1601  00:00", L"7", L"75:00", L"02/29/2024  13:08",
         L"02/29/2024  13:07"},
        {L"", L"200", L"0", L"", L"01/01/1601  00:00", L"0", L"0:00", L"01/01/1601  00:00", L"01/01/1601  00:00"},
        {longTitle, L"100", L"1", L"0:59", L"01/01/1601  00:00", L"1", L"0:59", L"01/01/1601  00:00", L"01/01/1601  00:00"},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 9; ++column) EXPECT_EQ(cell(view, row, column), expected[row][column]) << row << "/" << column;
    }
    EXPECT_EQ(cell(view, 2, 0, 10), std::wstring(9, L'x')) << "cut to the buffer, terminated";
    EXPECT_EQ(cell(view, 3, 0), L"") << "the row equal to the count";
    EXPECT_EQ(cell(view, 0, 9), L"") << "a sub-item past the last column";

    // The row images: new, normal; the list was given the three row icons.
    for (int row : {0, 1}) {
        LVITEMW item{};
        item.iItem = row;
        item.mask = LVIF_IMAGE;
        ASSERT_TRUE(SendMessageW(list(view), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_EQ(item.iImage, row == 0 ? 0 : 1) << row;
    }
    HIMAGELIST images = reinterpret_cast<HIMAGELIST>(SendMessageW(list(view), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 3);
    EXPECT_EQ(images, reinterpret_cast<HIMAGELIST>(SendMessageW(list(view), LVM_GETIMAGELIST, LVSIL_NORMAL, 0)));
    EXPECT_EQ(statusLine(view), " 3 songs (5.1 MB) [1:15:59], 0 plays,  0:00:00 total playtime");
}

TEST_F(View, KeystrokesInsideTheSettleTimeGiveOneRebuild) {
    start({song(L"Lovely Day", 3), song(L"Love Song", 2), song(L"Other", 1)});
    HWND view = open(3);
    ASSERT_NE(view, nullptr);
    int rebuilds = 0;
    HWND status = GetDlgItem(view, IDC_STATUS);
    ASSERT_TRUE(SetWindowSubclass(status, countingSetText, 1, reinterpret_cast<DWORD_PTR>(&rebuilds)));
    HWND search = GetDlgItem(view, IDC_SEARCH);
    for (const wchar_t* typed : {L"l", L"lo", L"lov"}) {
        SetWindowTextW(search, typed);
        ReferenceHost::pump(40);
    }
    EXPECT_EQ(rebuilds, 0) << "still typing";
    ReferenceHost::pump(250);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(rowCount(view), 2);
    EXPECT_EQ(statusLine(view), "Found: 2 songs (0.0 MB) [0:00:00]");

    for (const auto& [typed, rows] : std::vector<std::pair<std::wstring, int>>{
             {L"   ", 3}, {L"\"\"", 3}, {L"day \"\" other", 1}, {std::wstring(255, L' ') + L"zzz", 3}, {L"path", 0}}) {
        SetWindowTextW(search, typed.c_str());
        ReferenceHost::pump(250);
        EXPECT_EQ(rowCount(view), rows) << typed.size();
    }
    EXPECT_EQ(rebuilds, 6);

    // Closed with a search still settling: its timer goes with it.
    SetWindowTextW(search, L"x");
    RemoveWindowSubclass(status, countingSetText, 1);
    DestroyWindow(view);
    ReferenceHost::pump(300);
    EXPECT_EQ(rebuilds, 6);
}

TEST_F(View, TypeAheadAnswerGoesIntoTheMessageResult) {
    start({song(L"Alpha", 4), song(L"The Beatles", 3), song(L"beta", 2), song(L"Gamma", 1)});
    HWND view = open(4);
    ASSERT_NE(view, nullptr);
    // What the list receives is the message result the dialog manager hands back.
    EXPECT_EQ(findItem(view, 0, LVFI_PARTIAL | LVFI_WRAP, L"bE"), (std::pair<INT_PTR, LONG_PTR>{1, 1}));
    EXPECT_EQ(findItem(view, 2, LVFI_PARTIAL | LVFI_WRAP, L"be"), (std::pair<INT_PTR, LONG_PTR>{2, 2}));
    EXPECT_EQ(findItem(view, 3, LVFI_PARTIAL, L"a"), (std::pair<INT_PTR, LONG_PTR>{-1, -1}));
    EXPECT_EQ(findItem(view, 9, LVFI_STRING, L"gamma"), (std::pair<INT_PTR, LONG_PTR>{3, 3}));

    // Typing into the list itself: the list asks, and moves to the row found.
    SetForegroundWindow(host.mainWindow());
    SetFocus(list(view));
    SendMessageW(list(view), WM_CHAR, L'g', 1);  // a repeat count of 1
    EXPECT_EQ(SendMessageW(list(view), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 3);
}

// Requests without a string, as the list and accessibility tools send them through the
// list's own find message: answered -1, their text field never read.
TEST_F(View, FindRequestsWithoutAStringAreAnsweredNotFound) {
    start({song(L"Alpha", 2), song(L"Beta", 1)});
    HWND view = open(2);
    ASSERT_NE(view, nullptr);
    const auto* unreadable = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(0x10));  // no page is mapped there
    struct Case {
        UINT flags;
        const wchar_t* text;
    } cases[] = {{LVFI_PARAM, unreadable}, {LVFI_PARAM | LVFI_STRING, unreadable}, {LVFI_NEARESTXY, unreadable},
                 {LVFI_STRING, nullptr}, {LVFI_PARTIAL | LVFI_WRAP, nullptr}, {0, unreadable}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        LVFINDINFOW find{};
        find.flags = c.flags;
        find.psz = c.text;
        find.lParam = 1;
        EXPECT_EQ(SendMessageW(list(view), LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), -1);
        EXPECT_EQ(findItem(view, 0, c.flags, c.text), (std::pair<INT_PTR, LONG_PTR>{-1, -1}));
    }
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = L"beta";
    EXPECT_EQ(SendMessageW(list(view), LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1) << "a string still finds";
}

TEST_F(View, DraggedWidthIsStoredWhenTheListTakesTheFocus) {
    start({song(L"a", 1)});
    HWND view = open(1);
    ASSERT_NE(view, nullptr);
    const std::vector<int> before = widths(view);
    SendMessageW(list(view), LVM_SETCOLUMNWIDTH, 1, 123);
    SendMessageW(list(view), LVM_SETCOLUMNWIDTH, 2, 0);  // dragged shut: not stored
    ShowWindow(host.mainWindow(), SW_SHOWNORMAL);
    SetForegroundWindow(host.mainWindow());
    SetFocus(list(view));
    DestroyWindow(view);

    view = open(1);
    ASSERT_NE(view, nullptr);
    std::vector<int> after = before;
    after[1] = 123;
    EXPECT_EQ(widths(view), after);
    DestroyWindow(view);
    host.quitPlugins();
    const std::string file = readFileBytes(pluginFolder + L"\\ml_ranqo_list.ini");
    const std::wstring text(reinterpret_cast<const wchar_t*>(file.data()), file.size() / 2);
    EXPECT_NE(text.find(L"cwids1=123\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"cwids2=" + std::to_wstring(before[2]) + L"\r\n"), std::wstring::npos);
}

TEST_F(View, MinimisedSizeLeavesTheClientWidthAlone) {
    start({song(L"a", 1)});
    HWND view = open(1);
    ASSERT_NE(view, nullptr);
    SendMessageW(view, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
    const int resizes = fakeSkin.resizes;
    SendMessageW(view, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_EQ(fakeSkin.resizes, resizes) << "no child resize when minimised";

    // Ticking a box twice resets the widths from the client width; closing rebuilds them.
    host.configurePlugin(0);
    HWND dialog = windowsCaptioned(L"Ranqo Options").at(0);
    SendMessageW(GetDlgItem(dialog, IDC_SHOW_SIZE), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(dialog, IDC_SHOW_SIZE), BM_CLICK, 0, 0);
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(widths(view)[0], 800 - (54 + 45 + 100 + 62 + 64 + 100 + 100) - 20);
    EXPECT_EQ(rowCount(view), 0) << "emptied until the fill timer";
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return rowCount(view) == 1; }, 2000));
}

TEST_F(View, DialogMessageFunctionIsOfferedEveryMessageFirst) {
    start({song(L"a", 1)});
    HWND view = open(1);
    ASSERT_NE(view, nullptr);
    const std::size_t fontsBefore = fakeSkin.fonts.size();
    fakeSkin.answerMessage = WM_DISPLAYCHANGE;
    fakeSkin.text = RGB(1, 2, 3);
    SendMessageW(view, WM_DISPLAYCHANGE, 32, 0);
    EXPECT_NE(SendMessageW(list(view), LVM_GETTEXTCOLOR, 0, 0), RGB(1, 2, 3)) << "the library handled it";
    EXPECT_EQ(fakeSkin.fonts.size(), fontsBefore);

    fakeSkin.answerMessage = 0;
    const int offered = fakeSkin.offered;
    SendMessageW(view, WM_DISPLAYCHANGE, 32, 0);
    EXPECT_GT(fakeSkin.offered, offered);
    EXPECT_EQ(SendMessageW(list(view), LVM_GETTEXTCOLOR, 0, 0), RGB(1, 2, 3)) << "colours, then a new font";
    EXPECT_EQ(fakeSkin.fonts.size(), fontsBefore + 1);
    EXPECT_EQ(GetObjectType(fakeSkin.fonts[fontsBefore - 1]), 0u) << "the old font is deleted";

    // Even a library that claims the window's end does not keep the view alive in our state.
    fakeSkin.answerMessage = WM_DESTROY;
    DestroyWindow(view);
    RECT r{};
    GetWindowRect(host.paneWindow(), &r);
    POINT inPane{r.left + 5, r.top + 60};
    EXPECT_EQ(send(0x104, treeItemId(), reinterpret_cast<INT_PTR>(&inPane)), 1);
}

// The view's own set-up message is offered to the library first too (the function fetched by
// an earlier view: the first view has none yet); the view sets itself up whatever it answers.
TEST_F(View, InitDialogIsOfferedToTheLibraryFirstAndTheViewStillSetsItselfUp) {
    start({song(L"a", 1)});
    HWND view = open(1);
    ASSERT_NE(view, nullptr);
    DestroyWindow(view);
    for (UINT answered : {0u, static_cast<UINT>(WM_INITDIALOG)}) {
        SCOPED_TRACE(answered);
        fakeSkin.offeredMessages.clear();
        fakeSkin.answerMessage = answered;
        view = open(1);
        ASSERT_NE(view, nullptr);
        const auto& offered = fakeSkin.offeredMessages;
        EXPECT_EQ(std::count(offered.begin(), offered.end(), static_cast<UINT>(WM_INITDIALOG)), 1);
        EXPECT_EQ(rowCount(view), 1) << "filled as ever";
        EXPECT_EQ(headers(view).front(), L"Title");
        DestroyWindow(view);
    }
}

TEST_F(View, ThePlayingSongClimbsAndTheSelectionStaysWithTheRows) {
    std::vector<Song> songs;
    for (int i = 0; i < 7; ++i) songs.push_back(song(L"song " + std::to_wstring(i), i < 5 ? 104 - i : 99 - (i - 5)));
    // Ratings 104, 103, 102, 101, 100, 99, 98: the song at row 5 is about to catch up.
    start(songs);
    HWND view = open(7);
    ASSERT_NE(view, nullptr);
    const std::wstring climber = songPath(songs[5], 5);
    SendMessageW(host.mainWindow(), 0x400, reinterpret_cast<WPARAM>(climber.c_str()), 13003);
    ReferenceHost::pump(100);  // registered: the current song, at row 5
    ASSERT_EQ(rowTitle(view, 5), L"song 5");
    select(view, 4, true);
    select(view, 5, false);
    host.setPlaying(1);
    ASSERT_TRUE(ReferenceHost::pumpUntil([&] { return rowTitle(view, 4) == L"song 5"; }, 3500)) << "climbs at 100";
    host.setPlaying(0);
    EXPECT_EQ(rowTitle(view, 5), L"song 4");
    EXPECT_FALSE(selected(view, 4)) << "the climber keeps its own selection";
    EXPECT_TRUE(selected(view, 5)) << "... and so does the song it overtook";
    EXPECT_FALSE(selected(view, 3));
    EXPECT_FALSE(selected(view, 6));
}

TEST_F(View, TheLinksOpenTheMakersPage) {
    start();
    ASSERT_NE(patchImport(host.plugins().at(0).module, "shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(&fakeShellExecute)),
              nullptr);
    HWND view = open(0);
    ASSERT_NE(view, nullptr);
    HWND logo = GetDlgItem(view, IDC_LOGO);
    SendMessageW(view, WM_COMMAND, MAKEWPARAM(IDC_LOGO, STN_CLICKED), reinterpret_cast<LPARAM>(logo));
    SendMessageW(view, WM_COMMAND, MAKEWPARAM(IDC_LOGO, STN_DBLCLK), reinterpret_cast<LPARAM>(logo));
    NMHDR click{GetDlgItem(view, IDC_LINK), IDC_LINK, static_cast<UINT>(NM_CLICK)};
    SendMessageW(view, WM_NOTIFY, IDC_LINK, reinterpret_cast<LPARAM>(&click));
    NMHDR listClick{list(view), IDC_LIST, static_cast<UINT>(NM_CLICK)};
    SendMessageW(view, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&listClick));
    ASSERT_EQ(shellCalls.size(), 3u) << "a click on the list opens nothing";
    for (const ShellCall& call : shellCalls) {
        EXPECT_EQ(call.owner, nullptr);
        EXPECT_EQ(call.verb, L"open");
        EXPECT_EQ(call.file, L"https://ranqo.example.org/");
        EXPECT_TRUE(call.noParameters);
        EXPECT_TRUE(call.noDirectory);
        EXPECT_EQ(call.show, SW_SHOWMAXIMIZED);
    }
    // The logo is a link: the hand, the notify style, and the parent subclassed for colours.
    EXPECT_EQ(GetPropW(logo, L"_Hyperlink_From_Static_"), reinterpret_cast<HANDLE>(1));
    EXPECT_TRUE(GetWindowLongPtrW(logo, GWL_STYLE) & SS_NOTIFY);
    HDC dc = CreateCompatibleDC(nullptr);
    SendMessageW(view, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(logo));
    EXPECT_EQ(GetTextColor(dc), 0x00C00000u) << "the view's colours come with the link colour for the logo";
    DeleteDC(dc);
    SendMessageW(logo, WM_SETCURSOR, reinterpret_cast<WPARAM>(logo), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
}

TEST_F(View, QuitDestroysAViewTheLibraryLeftOpen) {
    start({song(L"a", 1)});
    // Created the way the library asks, without the host keeping it.
    HWND view = reinterpret_cast<HWND>(send(0x100, treeItemId(), reinterpret_cast<INT_PTR>(host.paneWindow())));
    ASSERT_TRUE(IsWindow(view));
    EXPECT_FALSE(IsWindowVisible(view)) << "the library shows it";
    host.quitPlugins();
    EXPECT_FALSE(IsWindow(view)) << "its procedure would be gone with the DLL";
    if (IsWindow(view)) DestroyWindow(view);  // so that the failure above is all that shows
    host.freePlugins();
    ReferenceHost::pump(100);
}

}  // namespace
namespace {

// Under the host's own skin: Wine's link control deletes whatever brush its parent answers,
// so the view must not hand it the library's.
TEST_F(View, TheLinkControlLeavesTheLibrarysBrushesAlone) {
    HostOptions options;
    options.pluginDirectory = pluginFolder;
    options.dataDirectory = dataFolder;
    options.show = true;  // painted for real
    ASSERT_TRUE(host.create(options));
    ASSERT_EQ(host.loadPlugins(), 1u);
    const auto dialogMessage = reinterpret_cast<INT_PTR(__cdecl*)(HWND, UINT, WPARAM, LPARAM)>(
        SendMessageW(host.libraryWindow(), 0x1400, 2, 0x600));
    ASSERT_NE(dialogMessage, nullptr);
    HDC dc = GetDC(nullptr);
    const auto libraryBrush = reinterpret_cast<HGDIOBJ>(dialogMessage(nullptr, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0));
    ASSERT_EQ(GetObjectType(libraryBrush), static_cast<DWORD>(OBJ_BRUSH));
    LOGBRUSH colour{};
    GetObjectW(libraryBrush, sizeof colour, &colour);

    host.selectTreeItem(treeItemId());
    HWND view = host.currentView();
    ASSERT_NE(view, nullptr);
    UpdateWindow(view);
    ReferenceHost::pump(200);
    EXPECT_EQ(GetObjectType(libraryBrush), static_cast<DWORD>(OBJ_BRUSH)) << "still alive after the link painted";
    HWND link = GetDlgItem(view, IDC_LINK);
    const auto linkBrush = SendMessageW(view, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(link));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(linkBrush), GetStockObject(DC_BRUSH));
    EXPECT_EQ(GetDCBrushColor(dc), colour.lbColor) << "in the library's colour";
    const auto statusBrush =
        SendMessageW(view, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(GetDlgItem(view, IDC_STATUS)));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(statusBrush), libraryBrush) << "the other statics get the library's own";
    ReleaseDC(nullptr, dc);
}

}  // namespace
