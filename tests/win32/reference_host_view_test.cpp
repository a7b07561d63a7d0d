// The reference host's side of a plug-in's view, against the fake view plug-in: the pane
// that holds the view, the skin functions and their anchor handling, the skinned list, and the
// real answers to the view's requests (playlist, drag feedback, file information, drops).
// Requests are sent with the numbers the host speaks, written out here.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_view_plugin/fake_view_probe.h"
#include "test_support_win32.h"

namespace {

// Both numbers travel as plain window messages: 0x1400 goes to the library window and 0x400 to the
// main window. In each case LPARAM carries the request number and WPARAM its argument, often a
// pointer to one of the records below.
constexpr UINT kLibrary = 0x1400;
constexpr UINT kPlayer = 0x400;

using ColourFunction = COLORREF(__cdecl*)(int);
using DialogMessageFunction = INT_PTR(__cdecl*)(HWND, UINT, WPARAM, LPARAM);

// The records as a plug-in lays them out: 32-bit words.
struct SendRecord {
    // The tests send 7 for a list of wide names. The same record with 6 is accepted without
    // complaint but adds nothing to the playlist.
    std::int32_t type;
    // A list in the form nameList builds. Null is a legal value here and adds nothing.
    const wchar_t* data;
    // 0 replaces the playlist and starts playing. 1 appends, and so does a value that is neither,
    // such as 2.
    std::int32_t enqueue;
};
// Three 4-byte members make 12 only while pointers are 32 bits wide. In a 64-bit build, padding
// and the wider pointer would give 24, so the build stops here instead of sending a record with
// shifted fields.
static_assert(sizeof(SendRecord) == 12);
struct DropRecord {
    std::int32_t type;
    const void* data;
    // The result is both input and answer: the host overwrites whatever the sender put there. The
    // point is in screen coordinates, and the tests set flags to 1 for a release and 0 while
    // hovering.
    std::int32_t result, x, y, flags, last;
};
static_assert(sizeof(DropRecord) == 28);
// The owner may be a child window, another top-level window or no window at all; the file
// information test goes through each of these.
struct InfoRecord {
    HWND owner;
    const wchar_t* path;
};
static_assert(sizeof(InfoRecord) == 8);

// NUL-ended names, then an empty one.
std::wstring nameList(const std::vector<std::wstring>& names) {
    // Each name keeps its own NUL and one more closes the list: {"a", "b"} becomes a, NUL, b, NUL,
    // NUL. No names at all gives a single NUL, which a reader sees as an empty first name and so
    // as the end.
    std::wstring list;
    for (const std::wstring& n : names) list += n + L'\0';
    return list + L'\0';
}

// The result is in screen coordinates, which is what the drag requests carry. A caller that needs
// client coordinates has to convert it.
POINT centreOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// This is the control's whole window rectangle, borders included, expressed in the parent's client
// coordinates. MapWindowPoints is given a count of 2 because it treats the rectangle as its two
// corner points.
RECT clientRectIn(HWND control, HWND parent) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring textOf(HWND window) {
    // GetWindowTextW cuts the text at 4,095 characters plus the NUL, which leaves room for the
    // paths of about 1,000 characters that the tests look for.
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

class HostView : public ::testing::Test {
protected:
    // The order matters: the plug-in must be in its folder before loadPlugins looks there, and the
    // tree items can be looked up only once the plug-in has added them. A failed ASSERT leaves
    // SetUp early, and the test framework still runs TearDown on what exists by then.
    void SetUp() override {
        root = makeTempFolder(L"hostview");
        ASSERT_FALSE(root.empty());
        const std::wstring plugins = root + L"\\Plugins";
        ASSERT_TRUE(CreateDirectoryW(plugins.c_str(), nullptr));
        const std::wstring dll = testProgramFolder() + L"\\ml_fakeview.dll";
        ASSERT_TRUE(CopyFileW(dll.c_str(), (plugins + L"\\ml_fakeview.dll").c_str(), FALSE));
        HostOptions options;
        options.pluginDirectory = plugins;
        options.dataDirectory = root;
        options.show = true;  // drag feedback asks which window is under a point
        ASSERT_TRUE(host.create(options));
        ASSERT_EQ(host.loadPlugins(), 1u);
        auto get = reinterpret_cast<FakeViewProbeFunction>(
            reinterpret_cast<void*>(GetProcAddress(host.plugins()[0].module, kFakeViewProbeExport)));
        ASSERT_NE(get, nullptr);
        // The probe is the plug-in's own record of what happened to it. The tests read its
        // counters and set its switches directly, without going through the host.
        probe = get();
        ASSERT_NE(host.findTreeItem(kFakeViewItemTitle), nullptr);
        viewItem = host.findTreeItem(kFakeViewItemTitle)->id;
        plainItem = host.findTreeItem(kFakePlainItemTitle)->id;
        for (const wchar_t* name : {L"a.wav", L"b.wav", L"c.wav"}) {
            songs.push_back(root + L"\\" + name);
            ASSERT_TRUE(writeFileBytes(songs.back(), makeWav(3000, "")));
        }
    }
    // The host goes first and its remaining messages are pumped before the folder is removed,
    // because the plug-in was loaded from that folder and Windows does not delete a DLL that is
    // still loaded.
    void TearDown() override {
        host.destroy();
        ReferenceHost::pump(20);
        removeFolder(root);
    }
    // Selecting the item is what makes the host ask the plug-in for a view. The result is null
    // when no view is open, so callers check it before use.
    HWND openView() {
        host.selectTreeItem(viewItem);
        ReferenceHost::pump(30);
        return host.currentView();
    }
    LRESULT library(WPARAM argument, LPARAM request) { return SendMessageW(host.libraryWindow(), kLibrary, argument, request); }
    // SendMessageW returns only after the host has dealt with the record, so the record on the
    // stack and the caller's temporary list live long enough.
    LRESULT sendToPlayer(const std::wstring& list, std::int32_t enqueue, std::int32_t type = 7) {
        SendRecord record{type, list.c_str(), enqueue};
        return library(reinterpret_cast<WPARAM>(&record), 0x302);
    }
    std::vector<std::wstring> playlistPaths() const {
        std::vector<std::wstring> paths;
        for (const PlaylistEntry& e : host.playlist()) paths.push_back(e.path);
        return paths;
    }
    // The zero position is ignored because of SWP_NOMOVE; only the outer size changes. The pump
    // lets the layout that follows from it finish before a test measures anything.
    void resizeHost(int width, int height) {
        SetWindowPos(host.mainWindow(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ReferenceHost::pump(30);
    }

    std::wstring root;
    std::vector<std::wstring> songs;
    ReferenceHost host;
    // Obtained from the loaded module, not owned here. It has to be fetched again whenever the
    // host and its plug-in are set up anew.
    FakeViewProbe* probe = nullptr;
    std::int32_t viewItem = 0;
    std::int32_t plainItem = 0;
};

// A client rectangle starts at 0,0, so comparing its right and bottom edges with the view's shows
// both a gap and an overlap, down to one pixel.
void expectFillsPane(HWND view, HWND pane) {
    RECT inPane = clientRectIn(view, pane);
    RECT client{};
    GetClientRect(pane, &client);
    EXPECT_EQ(inPane.left, 0);
    EXPECT_EQ(inPane.top, 0);
    EXPECT_EQ(inPane.right, client.right);
    EXPECT_EQ(inPane.bottom, client.bottom);
}

TEST_F(HostView, PaneHoldsTheViewResizesItAndDestroysItOnLeaving) {
    HWND first = openView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetParent(first), host.paneWindow());
    EXPECT_TRUE(IsWindowVisible(first));
    expectFillsPane(first, host.paneWindow());

    resizeHost(1200, 820);
    expectFillsPane(first, host.paneWindow());
    resizeHost(760, 560);
    expectFillsPane(first, host.paneWindow());

    // Leaving the view's item must destroy the window itself and not merely hide it, so the
    // handle, the host's answer and the plug-in's own count are all checked.
    host.selectTreeItem(plainItem);  // an item without a view
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(host.currentView(), nullptr);
    EXPECT_EQ(probe->viewsDestroyed, 1);

    HWND second = openView();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(probe->viewsCreated, 2);
    expectFillsPane(second, host.paneWindow());
    host.selectTreeItem(viewItem);  // selected again by the library: a new view again
    EXPECT_EQ(probe->viewsCreated, 3);
    EXPECT_EQ(probe->viewsDestroyed, 2);
}

// Whether or not the plug-in destroys its own view at quit, the view is gone afterwards, and
// the host does not hand out the dead handle.
TEST_F(HostView, QuitWithTheViewOpen) {
    for (bool pluginDestroysIt : {true, false}) {
        SCOPED_TRACE(pluginDestroysIt ? "plug-in destroys its view" : "host destroys it after quit");
        // The framework has already run SetUp once, so each round first takes that host down and
        // then builds a fresh one with its own plug-in state.
        TearDown();
        // A failed ASSERT inside SetUp returns from SetUp only, not from this test. Clearing the
        // pointer first lets the check below notice that and keeps the old host's pointer from
        // being used.
        probe = nullptr;
        SetUp();
        ASSERT_NE(probe, nullptr);
        probe->destroyViewAtQuit = pluginDestroysIt;
        // The count is compared with its value before the view opens, so the check holds whatever
        // the counter starts from. One destruction is expected in both rounds: a second one would
        // mean that plug-in and host both destroyed the view.
        const int destroyedBefore = probe->viewsDestroyed;
        HWND view = openView();
        ASSERT_NE(view, nullptr);
        host.quitPlugins();
        EXPECT_FALSE(IsWindow(view));
        EXPECT_EQ(host.currentView(), nullptr);
        EXPECT_EQ(probe->viewsDestroyed, destroyedBefore + 1);
        host.setSkin(SkinName::Light);  // touches the view only if one is alive
        EXPECT_EQ(probe->displayChanges, 0);
    }
}

TEST_F(HostView, SkinRequestAnswersOnlyItsFiveArguments) {
    // The answered numbers are 1, 2, 32, 33 and 66. The others are mostly their direct neighbours,
    // such as 31 and 34, so a range test or a bit test in place of exact comparisons would show
    // up.
    const struct {
        WPARAM argument;
        bool answered;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {31, false}, {32, true}, {33, true},
                 {34, false}, {65, false}, {66, true}, {67, false}, {static_cast<WPARAM>(-1), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const LRESULT answer = library(c.argument, 0x600);
        EXPECT_EQ(answer != 0, c.answered);
        if (c.argument == 66 && answer) {
            HFONT font = reinterpret_cast<HFONT>(answer);
            EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
            // The second font is requested while the first still exists. After a delete, Windows
            // could hand out the same handle value again and the comparison would prove nothing.
            HFONT again = reinterpret_cast<HFONT>(library(66, 0x600));
            EXPECT_NE(again, font) << "a new font every time: the caller deletes each";
            DeleteObject(font);
            DeleteObject(again);
        }
    }
}

// The weights add up to 1000, so the result stays between 0 for black and 255 for white. Pure
// green gives 255 * 587 / 1000 = 149.
int luminance(COLORREF c) { return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000; }

TEST_F(HostView, ColoursAndDialogColouringFollowTheSkin) {
    auto colour = reinterpret_cast<ColourFunction>(library(1, 0x600));
    auto dialogMessage = reinterpret_cast<DialogMessageFunction>(library(2, 0x600));
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(dialogMessage, nullptr);
    HDC dc = GetDC(host.paneWindow());
    ASSERT_NE(dc, nullptr);
    COLORREF darkBackground = 0;
    // Dark has to come first: its background is stored in that round and compared in the light
    // one.
    for (SkinName skin : {SkinName::Dark, SkinName::Light}) {
        SCOPED_TRACE(skin == SkinName::Dark ? "dark" : "light");
        host.setSkin(skin);
        // The function pointer is fetched once, before the loop, and must answer for whichever
        // skin is set at the time of the call. A plug-in may therefore keep it across skin
        // changes.
        const COLORREF background = colour(0);
        const COLORREF text = colour(1);
        EXPECT_GT(std::abs(luminance(text) - luminance(background)), 120) << "text readable on its background";
        if (skin == SkinName::Dark) {
            EXPECT_LT(luminance(background), 80) << "dark by default";
            darkBackground = background;
        } else {
            EXPECT_GT(luminance(background), 180);
            EXPECT_NE(background, darkBackground);
        }
        // The dialog and its statics and edits are painted with brushes the host owns.
        for (UINT message : {WM_CTLCOLORDLG, WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT}) {
            SCOPED_TRACE(message);
            // A near-black marker with a luminance of 1. If the handler left the text colour
            // alone, the marker would still be there and fail the contrast check on a dark brush.
            SetTextColor(dc, RGB(1, 2, 3));
            const INT_PTR answer = dialogMessage(host.paneWindow(), message, reinterpret_cast<WPARAM>(dc), 0);
            ASSERT_NE(answer, 0);
            LOGBRUSH brush{};
            // GetObjectW returns the structure's size only for a live brush, so this also catches
            // an answer that is non-zero but no usable handle.
            ASSERT_EQ(GetObjectW(reinterpret_cast<HBRUSH>(answer), sizeof brush, &brush), static_cast<int>(sizeof brush));
            if (message != WM_CTLCOLORDLG) {
                EXPECT_EQ(GetBkColor(dc), brush.lbColor) << "text cells match the brush";
                EXPECT_GT(std::abs(luminance(GetTextColor(dc)) - luminance(brush.lbColor)), 120);
            }
        }
        EXPECT_EQ(dialogMessage(host.paneWindow(), WM_PAINT, 0, 0), 0) << "everything else is the view's own";
        // Button colouring is the one WM_CTLCOLOR message tried here that the host must decline; 0
        // tells the view to handle it itself.
        EXPECT_EQ(dialogMessage(host.paneWindow(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), 0), 0);
    }
    ReleaseDC(host.paneWindow(), dc);
}

// Wine's link control deletes the brush its parent answers. The skin makes a deleted brush
// again, so the controls painted after the link still paint in the skin.
TEST_F(HostView, ALinkControlThatDeletesItsBrushLeavesTheSkinPainting) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    HWND link = CreateWindowExW(0, WC_LINK, L"<a>maker</a>", WS_CHILD | WS_VISIBLE, 10, 10, 120, 16, view,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(4242)), nullptr, nullptr);
    ASSERT_NE(link, nullptr);
    HWND status = GetDlgItem(view, 1001);
    RECT r{};
    GetWindowRect(status, &r);
    // Repeated because the damage comes from the link's painting: each round paints the link first
    // and then the status line, which needs the skin's brush again. RDW_UPDATENOW makes both paint
    // before the pixel is read.
    for (int i = 0; i < 3; ++i) {
        RedrawWindow(link, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RedrawWindow(status, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC screen = GetDC(nullptr);
        // The pixel is read from the screen, not from the control, so it shows what was really
        // painted. The right edge is exclusive, which puts r.right - 3 two pixels inside the last
        // column.
        EXPECT_EQ(GetPixel(screen, r.right - 3, (r.top + r.bottom) / 2), host.hostSkin().colour(2)) << "statics still painted";
        ReleaseDC(nullptr, screen);
    }
    EXPECT_EQ(GetObjectType(host.hostSkin().brush(2)), static_cast<DWORD>(OBJ_BRUSH));
}

// The five entries of the view's table, each with its effect on a resize: which edges move
// with the growth of the dialog's width (left, right) and height (top, bottom).
TEST_F(HostView, AnchorTableMovesTheFiveControls) {
    // The rows must stand in the order of kFakeControlIds, because the same index picks the
    // control's starting rectangle from the probe. The id check in the loop guards that order.
    const struct {
        int id;
        int left, top, right, bottom;  // 1: the edge moves by the growth
        const char* effect;
    } table[] = {
        {1001, 0, 1, 1, 1, "status line along the bottom, wider"},
        {1082, 1, 1, 1, 1, "link with the bottom-right corner"},
        {1031, 0, 0, 1, 1, "list grows both ways"},
        {1064, 1, 0, 1, 0, "label with the right edge, at the top"},
        {1006, 1, 0, 1, 0, "search box with the right edge, at the top"},
    };
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(probe->resizeFunction, nullptr);
    for (const SIZE size : {SIZE{1200, 820}, SIZE{760, 560}, SIZE{1000, 700}}) {
        resizeHost(size.cx, size.cy);
        RECT client{};
        GetClientRect(view, &client);
        // Growth is measured from the size the view had at the start, not from the previous step,
        // so an error that builds up over several resizes would show. It is negative when the view
        // is now smaller than at the start.
        const int growX = client.right - probe->initialClient.cx;
        const int growY = client.bottom - probe->initialClient.cy;
        // With no growth, the expectations below would hold even if nothing ever moved.
        ASSERT_NE(growX, 0);
        ASSERT_NE(growY, 0);
        for (int i = 0; i < kFakeAnchorCount; ++i) {
            const auto& e = table[i];
            SCOPED_TRACE(e.effect);
            ASSERT_EQ(kFakeControlIds[i], e.id);
            const RECT before = probe->initialRects[i];
            const RECT now = clientRectIn(GetDlgItem(view, e.id), view);
            // An edge with 1 takes the whole growth and an edge with 0 stays. If the view grew by
            // 200 by 100, the list (0, 0, 1, 1) keeps its top-left corner while its right edge
            // moves by 200 and its bottom by 100.
            EXPECT_EQ(now.left, before.left + e.left * growX);
            EXPECT_EQ(now.top, before.top + e.top * growY);
            EXPECT_EQ(now.right, before.right + e.right * growX);
            EXPECT_EQ(now.bottom, before.bottom + e.bottom * growY);
        }
    }
    // Squeezed to less than the list's height: it keeps its top and no height, never a
    // negative one.
    resizeHost(420, 230);
    const RECT list = clientRectIn(GetDlgItem(view, 1031), view);
    // Index 2 is the list, the third row of the table above.
    EXPECT_EQ(list.top, probe->initialRects[2].top);
    EXPECT_GE(list.bottom, list.top);
}

TEST_F(HostView, ResizeFunctionsIgnoreWhatIsNotATable) {
    using Resize = void(__cdecl*)(HWND, void*, int);
    auto init = reinterpret_cast<Resize>(library(32, 0x600));
    auto resize = reinterpret_cast<Resize>(library(33, 0x600));
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    const RECT listBefore = clientRectIn(GetDlgItem(view, 1031), view);
    // Six words to an entry: the control's id, its anchor flags and four for the rectangle that
    // the first function fills in and the second one reads.
    std::int32_t entry[6] = {1031, 0x0011, 0, 0, 0, 0};
    for (int count : {0, -5}) {
        init(view, entry, count);
        resize(view, entry, count);
    }
    init(view, nullptr, 5);
    resize(view, nullptr, 5);
    init(nullptr, entry, 1);
    // The entry itself is valid here, so only the window handle can be the reason for doing
    // nothing. Neither call may crash or touch the open view.
    resize(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7654)), entry, 1);
    const RECT listAfter = clientRectIn(GetDlgItem(view, 1031), view);
    EXPECT_TRUE(EqualRect(&listBefore, &listAfter)) << "nothing moved";
    // An id that is no control: its rectangle is zeroed, nothing else happens.
    std::int32_t unknown[6] = {4242, 0x1111, 7, 7, 7, 7};
    init(view, unknown, 1);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(unknown[i], 0);
    resize(view, unknown, 1);
}

TEST_F(HostView, ListSkinFollowsASkinChangeAndTheViewHearsOfIt) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    HWND list = GetDlgItem(view, 1031);
    auto colour = reinterpret_cast<ColourFunction>(probe->colourFunction);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(ListView_GetBkColor(list), colour(0));
    EXPECT_EQ(ListView_GetTextBkColor(list), colour(0));
    EXPECT_EQ(ListView_GetTextColor(list), colour(1));
    // Kept as a value because the function answers for the current skin: after the change,
    // colour(0) gives a different result.
    const COLORREF darkBackground = colour(0);

    host.setSkin(SkinName::Light);
    // One skin change must reach the view exactly once.
    EXPECT_EQ(probe->displayChanges, 1);
    EXPECT_NE(colour(0), darkBackground);
    EXPECT_EQ(ListView_GetBkColor(list), colour(0)) << "the skinned list follows";
    EXPECT_EQ(ListView_GetTextColor(list), colour(1));
    EXPECT_EQ(TreeView_GetBkColor(host.treeWindow()), colour(0)) << "and so does the library's own tree";

    // Request 0x500 leaves anything but a list view alone.
    const COLORREF treeBefore = TreeView_GetBkColor(host.treeWindow());
    host.setSkin(SkinName::Light);
    // No handle, a live window of the wrong class, and a number that is no window. The tree is the
    // telling case: it would accept colours, so its background is compared before and after.
    for (WPARAM notAList : {WPARAM(0), reinterpret_cast<WPARAM>(host.treeWindow()), WPARAM(0x7654)})
        EXPECT_EQ(library(notAList, 0x500), 0);
    EXPECT_EQ(TreeView_GetBkColor(host.treeWindow()), treeBefore);
}

TEST_F(HostView, SendToPlayerPlaysAnewOrAppends) {
    // Puts a song into the list first, so that the next call has something to replace.
    sendToPlayer(nameList({songs[0]}), 1);
    sendToPlayer(nameList({songs[1]}), 0);  // plays anew: the playlist is replaced
    EXPECT_EQ(playlistPaths(), std::vector<std::wstring>{songs[1]});
    EXPECT_EQ(host.playState(), kPlaying);
    EXPECT_EQ(host.currentIndex(), 0);

    sendToPlayer(nameList({songs[2]}), 1);
    sendToPlayer(nameList({songs[0]}), 1);
    EXPECT_EQ(playlistPaths(), (std::vector<std::wstring>{songs[1], songs[2], songs[0]}));
    EXPECT_EQ(host.currentIndex(), 0) << "appending does not interrupt";
    ASSERT_EQ(SendMessageW(host.playlistWindow(), LB_GETCOUNT, 0, 0), 3) << "the playlist shows it";
    wchar_t line[1024] = {};
    SendMessageW(host.playlistWindow(), LB_GETTEXT, 2, reinterpret_cast<LPARAM>(line));
    EXPECT_NE(std::wstring(line).find(songs[0]), std::wstring::npos);

    // Several names in one record, and a flag that is neither 0 nor 1: appended, never a
    // replaced playlist.
    sendToPlayer(nameList({songs[2], songs[1]}), 2);
    EXPECT_EQ(playlistPaths().size(), 5u);
    EXPECT_EQ(playlistPaths()[4], songs[1]);
}

TEST_F(HostView, SendToPlayerReadsItsRecordWithBounds) {
    sendToPlayer(nameList({songs[0]}), 1);
    // Longer than the classic MAX_PATH of 260 characters, so a fixed buffer of that size would cut
    // it or overflow. The file is never created.
    const std::wstring longName = root + L"\\" + std::wstring(1000, L'n') + L".wav";
    const std::wstring greek = root + L"\\Ωμέγα 日本の歌 'q'.wav";
    ASSERT_TRUE(writeFileBytes(greek, makeWav(1000, "")));
    // The list does end properly, only too late. A reader without a limit would add a name of
    // 40,000 characters, and the comparison of the playlists would show it.
    std::wstring endless(40000, L'x');  // no NUL within the longest name a path can have
    endless += L'\0';
    endless += L'\0';
    const struct {
        const char* what;
        std::wstring list;
        bool nullData;
        std::int32_t type;
        std::vector<std::wstring> added;
    } cases[] = {
        {"no data", {}, true, 7, {}},
        {"foreign type", nameList({songs[1]}), false, 6, {}},
        {"empty list", nameList({}), false, 7, {}},
        {"a name with no end in sight", endless, false, 7, {}},
        {"1,000 characters", nameList({longName}), false, 7, {longName}},
        {"non-ASCII and a quote", nameList({greek}), false, 7, {greek}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases build on one another, so the expectation starts from the list as it is now. By
        // the end it holds three entries: the first song, the long name and the non-ASCII one.
        std::vector<std::wstring> expected = playlistPaths();
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        SendRecord record{c.type, c.nullData ? nullptr : c.list.c_str(), 1};
        EXPECT_EQ(library(reinterpret_cast<WPARAM>(&record), 0x302), 0);
        EXPECT_EQ(playlistPaths(), expected);
    }
    EXPECT_EQ(library(0, 0x302), 0) << "no record at all";

    // Playing anew a file that is not there: the playlist shows it, nothing plays.
    sendToPlayer(nameList({longName}), 0);
    EXPECT_EQ(playlistPaths(), std::vector<std::wstring>{longName});
    EXPECT_EQ(host.playState(), kStopped);
    sendToPlayer(nameList({greek}), 0);
    EXPECT_EQ(host.playState(), kPlaying);
}

TEST_F(HostView, DragFeedbackLightsThePlaylistAndTakesTheDrop) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    sendToPlayer(nameList({songs[0]}), 1);
    const POINT overPlaylist = centreOf(host.playlistWindow());
    const POINT overView = centreOf(view);
    // The message itself returns 0; the real answer comes back in the record. The starting result
    // is deliberately the opposite in some calls: 1 goes in over the view and 0 comes out, 0 goes
    // in on release over the playlist and 1 comes out.
    auto request = [&](LPARAM number, POINT at, std::int32_t result, std::int32_t flags, const void* data = nullptr) {
        DropRecord record{6, data, result, at.x, at.y, flags, 0};
        EXPECT_EQ(library(reinterpret_cast<WPARAM>(&record), number), 0);
        return record.result;
    };
    EXPECT_EQ(request(0x300, overPlaylist, 1, 0), 1) << "the playlist takes it there";
    EXPECT_TRUE(host.playlistHighlighted());
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "a release would be taken";
    EXPECT_EQ(request(0x300, overView, 1, 0), 0);
    EXPECT_FALSE(host.playlistHighlighted());
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_NO)) << "nothing takes it there";
    EXPECT_EQ(request(0x300, overPlaylist, 1, 0), 1);
    // The view's release: 0x300 with the release flags, its songs by 0x302, then 0x301.
    EXPECT_EQ(request(0x300, overPlaylist, 0, 1), 1);
    // The song arrives between the two release requests, so the drop that follows carries no data
    // and must not add it a second time.
    sendToPlayer(nameList({songs[1]}), 1);
    EXPECT_EQ(request(0x301, overPlaylist, 1, 1), 1);
    EXPECT_FALSE(host.playlistHighlighted());
    EXPECT_EQ(host.dropsAccepted(), 1);
    EXPECT_EQ(playlistPaths(), (std::vector<std::wstring>{songs[0], songs[1]})) << "a drop without data adds nothing more";

    // Released elsewhere: refused.
    EXPECT_EQ(request(0x301, overView, 1, 1), 0);
    EXPECT_EQ(host.dropsAccepted(), 1);
    // A drop that carries its names adds them.
    const std::wstring names = nameList({songs[2]});
    EXPECT_EQ(request(0x301, overPlaylist, 0, 1, names.c_str()), 1);
    EXPECT_EQ(playlistPaths().back(), songs[2]);
    EXPECT_EQ(library(0, 0x300), 0) << "no record";

    // A drag that ends without a drop (capture lost, released over the view) leaves no light on.
    request(0x300, overPlaylist, 1, 0);
    ASSERT_TRUE(host.playlistHighlighted());
    // No further request is sent, so the host has to notice the end of the drag by itself, and it
    // can do so only while messages are pumped. Two seconds is the limit, not the expected time.
    EXPECT_TRUE(ReferenceHost::pumpUntil([&] { return !host.playlistHighlighted(); }, 2000));
}

TEST_F(HostView, FileInformationBoxForThePathWithTheOwner) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    const std::wstring longPath = root + L"\\" + std::wstring(1000, L'p') + L".wav";
    // A popup without an owner, so it is a top-level window in its own right and can be told apart
    // from the main window.
    HWND otherTopLevel = CreateWindowExW(0, L"STATIC", L"another owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(otherTopLevel, nullptr);
    const struct {
        const char* what;
        HWND owner;
        std::wstring path;
        HWND expectedOwner;
    } cases[] = {
        {"the main window", host.mainWindow(), songs[0], host.mainWindow()},
        {"a child window names its top-level window", view, songs[1], host.mainWindow()},
        {"another window of the host's", otherTopLevel, songs[1], otherTopLevel},
        {"not a window: the main window", reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7654)), songs[2], host.mainWindow()},
        {"a path of 1,000 characters", host.mainWindow(), longPath, host.mainWindow()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = host.fileInfoShown.size();
        InfoRecord record{c.owner, c.path.c_str()};
        SendMessageW(host.mainWindow(), kPlayer, reinterpret_cast<WPARAM>(&record), 1293);
        // Must stop the test on failure, because the next line takes the last element, which would
        // be missing or belong to an earlier case.
        ASSERT_EQ(host.fileInfoShown.size(), before + 1);
        const FileInfoShown& shown = host.fileInfoShown.back();
        EXPECT_EQ(shown.path, c.path);
        ASSERT_TRUE(IsWindow(shown.box));
        EXPECT_TRUE(IsWindowVisible(shown.box));
        EXPECT_EQ(GetWindow(shown.box, GW_OWNER), c.expectedOwner);
        HWND body = GetWindow(shown.box, GW_CHILD);
        EXPECT_NE(textOf(body).find(c.path), std::wstring::npos);
    }
    const std::size_t before = host.fileInfoShown.size();
    InfoRecord noPath{host.mainWindow(), nullptr};
    SendMessageW(host.mainWindow(), kPlayer, reinterpret_cast<WPARAM>(&noPath), 1293);
    SendMessageW(host.mainWindow(), kPlayer, 0, 1293);
    EXPECT_EQ(host.fileInfoShown.size(), before) << "nothing to show";
    // Windows destroys the windows that a window owns along with it, so the box opened for this
    // owner goes too.
    DestroyWindow(otherTopLevel);
}

TEST_F(HostView, LibraryDropsOntoTheView) {
    EXPECT_FALSE(host.dropOntoView({songs[0]}).delivered) << "no view, no drop";
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    const ViewDropOutcome outcome = host.dropOntoView({songs[0]});
    EXPECT_TRUE(outcome.delivered);
    EXPECT_EQ(outcome.hoverResult, 1);
    EXPECT_EQ(outcome.dropResult, 1);
    // One drop reaches the plug-in as two messages: an offer without data and then the drop with
    // its names. Every further drop adds two more, so the menu command below brings the count to 4
    // and its names are in entry 3.
    ASSERT_EQ(probe->dropCount, 2);
    EXPECT_EQ(probe->drops[0].type, 6);
    EXPECT_FALSE(probe->drops[0].hadData) << "first the offer, as while hovering";
    EXPECT_TRUE(probe->drops[1].hadData);
    EXPECT_STREQ(probe->drops[1].firstName, songs[0].c_str());

    // The Library menu's command drops the playlist's selected file.
    host.addToPlaylist(songs[1]);
    host.addToPlaylist(songs[2]);
    // Index 1 is the second entry added, songs[2]; the drop made earlier went to the view and left
    // the playlist alone.
    SendMessageW(host.playlistWindow(), LB_SETCURSEL, 1, 0);
    SendMessageW(host.mainWindow(), WM_COMMAND, MAKEWPARAM(122, 0), 0);
    ASSERT_EQ(probe->dropCount, 4);
    EXPECT_STREQ(probe->drops[3].firstName, songs[2].c_str());
}

TEST_F(HostView, TreeItemDraggedOntoTheViewAndElsewhere) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    // While a tree item is dragged, the library window holds the capture and gets the mouse
    // messages in its own client coordinates. The point is taken by value, so converting it does
    // not change the caller's screen point.
    auto mouse = [&](UINT message, POINT screen) {
        ScreenToClient(host.libraryWindow(), &screen);
        SendMessageW(host.libraryWindow(), message, message == WM_MOUSEMOVE ? MK_LBUTTON : 0, MAKELPARAM(screen.x, screen.y));
    };
    const POINT overView = centreOf(view);
    const POINT overTree = centreOf(host.treeWindow());

    ASSERT_TRUE(host.beginTreeDrag(viewItem));
    EXPECT_EQ(GetCapture(), host.libraryWindow());
    mouse(WM_MOUSEMOVE, overTree);
    mouse(WM_MOUSEMOVE, overView);
    mouse(WM_LBUTTONUP, overView);
    EXPECT_FALSE(host.treeDragActive());
    EXPECT_EQ(GetCapture(), nullptr);
    // One call for each of the two moves and one for the release, 0x103 twice and then 0x104.
    ASSERT_EQ(probe->treeDragCount, 3);
    const struct {
        INT_PTR type;
        POINT at;
        INT_PTR answer;
    } expected[] = {{0x103, overTree, -1}, {0x103, overView, -1}, {0x104, overView, -1}};
    ASSERT_EQ(host.treeDragCalls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probe->treeDrags[i].type, expected[i].type);
        // The mouse messages carried client coordinates, so the host must have converted them back
        // before passing them on.
        EXPECT_EQ(probe->treeDrags[i].point.x, expected[i].at.x) << "screen coordinates";
        EXPECT_EQ(probe->treeDrags[i].point.y, expected[i].at.y);
        EXPECT_EQ(host.treeDragCalls[i].answer, expected[i].answer);
    }

    // Released over the tree: the plug-in answers 1 there.
    ASSERT_TRUE(host.beginTreeDrag(viewItem));
    mouse(WM_LBUTTONUP, overTree);
    EXPECT_EQ(host.treeDragCalls.back().type, 0x104);
    EXPECT_EQ(host.treeDragCalls.back().answer, 1);

    // The capture lost halfway: no drop, and later mouse messages are the library's own.
    ASSERT_TRUE(host.beginTreeDrag(viewItem));
    // Windows tells the window that loses the capture before this call returns, so the drag must
    // already be over on the next line without pumping.
    ReleaseCapture();
    EXPECT_FALSE(host.treeDragActive());
    const std::size_t calls = host.treeDragCalls.size();
    // A release after the lost capture must not turn into a late drop, so the number of calls
    // stays the same.
    mouse(WM_LBUTTONUP, overView);
    EXPECT_EQ(host.treeDragCalls.size(), calls);
    EXPECT_FALSE(host.beginTreeDrag(424242)) << "no such item";
}

// The same with the mouse, as a person does it: press on the item, move past the drag
// threshold, move over the view, release.
TEST_F(HostView, TreeItemDraggedWithTheMouse) {
    HWND view = openView();
    ASSERT_NE(view, nullptr);
    // The injected mouse input goes to whatever lies under the pointer, so the host's window has
    // to be in front before the drag starts.
    SetForegroundWindow(host.mainWindow());
    ReferenceHost::pump(50);
    RECT itemRect{};
    // TRUE asks for the rectangle of the item's text alone. A press in the empty part of the row
    // might not count as a press on the item. The rectangle is in the tree's client coordinates
    // and is converted below.
    ASSERT_TRUE(TreeView_GetItemRect(host.treeWindow(), host.findTreeItem(kFakeViewItemTitle)->item, &itemRect, TRUE));
    POINT start{(itemRect.left + itemRect.right) / 2, (itemRect.top + itemRect.bottom) / 2};
    ClientToScreen(host.treeWindow(), &start);
    const POINT target = centreOf(view);
    // The tree tracks a press in a loop of its own until the mouse moves or comes up: the input
    // comes from another thread, as from a person's hand, while this one pumps.
    struct Hand {
        POINT start, target;
        bool done = false;
        // Absolute input runs from 0 to 65535 across the primary screen, whatever its size. On a
        // screen 1920 pixels wide, x = 960 becomes 960 * 65535 / 1919 = 32784. The division drops
        // the fraction, so the pointer can land a pixel off.
        static void move(DWORD flags, POINT at) {
            const int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi.dx = static_cast<LONG>(at.x * 65535 / w);
            in.mi.dy = static_cast<LONG>(at.y * 65535 / h);
            in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
            SendInput(1, &in, sizeof in);
            // Gives the pumping thread time to handle each step. Moves sent without a pause can be
            // merged, and the drag might then never be seen to begin.
            Sleep(60);
        }
        static DWORD WINAPI run(void* p) {
            auto* hand = static_cast<Hand*>(p);
            const POINT s = hand->start, t = hand->target;
            move(0, s);
            move(MOUSEEVENTF_LEFTDOWN, s);
            // Small steps from (6, 3) to (24, 12) away from the press. The first already exceeds
            // the usual drag threshold of 4 pixels, and the rest give the tree's own loop further
            // moves to react to.
            for (int step = 1; step <= 4; ++step) move(0, POINT{s.x + 6 * step, s.y + 3 * step});
            move(0, POINT{(s.x + t.x) / 2, (s.y + t.y) / 2});
            move(0, t);
            move(MOUSEEVENTF_LEFTUP, t);
            hand->done = true;
            return 0;
        }
    } hand{start, target};
    HANDLE thread = CreateThread(nullptr, 0, &Hand::run, &hand, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    bool sawDrag = false;
    ReferenceHost::pumpUntil([&] {
        // Remembered as soon as it is seen, since the drag is over again by the time the loop
        // ends.
        sawDrag = sawDrag || host.treeDragActive();
        // Both conditions are needed: before the drag begins none is active either, and after the
        // hand has finished, the release may still be waiting in the queue.
        return hand.done && !host.treeDragActive();
    }, 5000);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    ReferenceHost::pump(50);
    EXPECT_TRUE(sawDrag) << "the tree began a drag";
    // Taking the first or last element of an empty vector is undefined, so the test stops here if
    // no call arrived.
    ASSERT_FALSE(host.treeDragCalls.empty());
    EXPECT_EQ(host.treeDragCalls.front().type, 0x103);
    const TreeDragCall& drop = host.treeDragCalls.back();
    EXPECT_EQ(drop.type, 0x104);
    EXPECT_EQ(drop.answer, -1) << "released over the view";
    // One pixel of tolerance allows for the rounding in the conversion to absolute coordinates.
    EXPECT_LE(std::abs(drop.point.x - target.x), 1);
    EXPECT_LE(std::abs(drop.point.y - target.y), 1);
}

}  // namespace
