#include "view/view_window_win32.h"

#include <commctrl.h>
#include <oleacc.h>
#include <shellapi.h>

#include <iterator>
#include <memory>
#include <utility>

#include "res/resource.h"
#include "view/accessible_win32.h"
#include "view/hyperlink_win32.h"
#include "view/row_actions_win32.h"
#include "view/view_keys_win32.h"
#include "view/view_model.h"
#include "view/view_rebuild_win32.h"
#include "view/view_shell_win32.h"
#include "win32/activation_context_win32.h"
#include "win32/host_requests_win32.h"
#include "win32/system_look_win32.h"

namespace {

constexpr int kAnchorCount = 5;
constexpr int kRowIcons[] = {IDI_ROW_NEW, IDI_ROW_NORMAL, IDI_ROW_PLAYING};  // images 0, 1, 2
constexpr int kRowIconSize = 16;  // at 96 DPI
constexpr const char16_t* kLogoName = u"Ranqo site";  // what the logo opens, as the link says

// The shell of the view being made, for the messages its dialog gets before WM_INITDIALOG
// hands the window its object.
const ViewShell* creatingShell = nullptr;

// One open view, made by createLibraryView and kept in DWLP_USER. The window owns it once
// creation succeeded (adopted) and deletes it at WM_NCDESTROY. It owns what dies with the
// window (the row images, the anchor table the library fills, the timers); what outlives it
// stays in the shell state.
class LibraryView {
public:
    LibraryView(PluginState& state, ViewShell& shell) : state(state), shell(shell) {}

    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    bool adopted = false;

private:
    static LibraryView* of(HWND dialog) { return reinterpret_cast<LibraryView*>(GetWindowLongPtrW(dialog, DWLP_USER)); }
    static INT_PTR answerMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    INT_PTR onInitDialog();
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onSize(WPARAM type, LPARAM size);
    void onTimer(UINT_PTR id);
    void onCommand(int id, int code);
    INT_PTR onNotify(const NMHDR& header);
    void noteListStates(const NMHDR& header);
    INT_PTR onListNotify(const NMHDR& header);
    void onHeaderNotify(const NMHDR& header);
    void onDestroy();
    void onDpiChanged();
    void onSystemLookChanged(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR systemColours(UINT message, HDC dc) const;
    void createRowImages();
    void setLogoIcon();
    void exposeAccessibleNames();

    PluginState& state;
    ViewShell& shell;
    HWND window = nullptr;
    UINT dpi = kBaseDpi;        // the window's, at creation and at each DPI change
    bool highContrast = false;  // the system's colours instead of the skin's
    ImageListHandle rowImages;
    IconHandle logoIcon;  // at the window's DPI; the static control does not free what it is given
    RowDrag drag;
    AnchorEntry anchors[kAnchorCount] = {
        {IDC_STATUS, 0x0111, {}},        // along the bottom, widening
        {IDC_LINK, 0x1111, {}},          // with the bottom-right corner
        {IDC_LIST, 0x0011, {}},          // growing both ways
        {IDC_SEARCH_LABEL, 0x1010, {}},  // with the right edge, at the top
        {IDC_SEARCH, 0x1010, {}},
    };
};

template <typename Function>
Function skinFunction(LRESULT answer) {
    return reinterpret_cast<Function>(answer);
}

INT_PTR LibraryView::onInitDialog() {
    shell.viewWindow = window;
    shell.skin.colour = skinFunction<SkinColourFunction>(askLibrary(shell.libraryParent(), kSkinColourFunction, kLibraryGetSkinFunction));
    shell.skin.dialogMessage = skinFunction<SkinDialogMessageFunction>(askLibrary(shell.libraryParent(), kSkinDialogMessageFunction, kLibraryGetSkinFunction));
    shell.skin.resizeInit = skinFunction<SkinResizeFunction>(askLibrary(shell.libraryParent(), kSkinResizeInitFunction, kLibraryGetSkinFunction));
    shell.skin.resize = skinFunction<SkinResizeFunction>(askLibrary(shell.libraryParent(), kSkinResizeFunction, kLibraryGetSkinFunction));
    if (shell.skin.resizeInit) shell.skin.resizeInit(window, anchors, kAnchorCount);
    dpi = windowDpi(window);
    highContrast = highContrastOn();
    shell.list.setLibraryParent(shell.libraryParent());
    shell.list.setDpi(dpi);
    shell.list.attachList(GetDlgItem(window, IDC_LIST));
    attachViewKeys(window, state, shell);
    createRowImages();
    shell.list.rebuildColumns(state, shell.skin);
    // With SS_NOTIFY: its clicks arrive as STN_CLICKED. The dialog procedure gives it its
    // colour, so that the rows' notifications to the view pass no subclass.
    makeHyperlink(window, IDC_LOGO, LinkParent::ColoursItself);
    setLogoIcon();
    exposeAccessibleNames();
    SetTimer(window, kViewFillTimer, 1, nullptr);
    return FALSE;  // no control takes the focus by default
}

// Also at a DPI change: the new images go in before the old ones are destroyed.
void LibraryView::createRowImages() {
    // The icons carry an image for each usual size, so the one loaded is drawn, not stretched.
    const int size = scaledToDpi(kRowIconSize, dpi);
    ImageListHandle images(ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 2, 2));
    if (!images) return;
    for (int id : kRowIcons) {
        IconHandle icon(static_cast<HICON>(LoadImageW(shell.moduleInstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
        ImageList_AddIcon(images.get(), icon.get());  // the list copies the icon
    }
    // The list was made with LVS_SHAREIMAGELISTS: it leaves the images to us.
    HWND list = shell.list.window();
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images.get()));
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images.get()));
    rowImages = std::move(images);
}

// The template's logo is its icon's 16 pixels whatever the DPI: it is set again at ours.
void LibraryView::setLogoIcon() {
    const int size = scaledToDpi(kRowIconSize, dpi);
    IconHandle icon(static_cast<HICON>(LoadImageW(shell.moduleInstance(), MAKEINTRESOURCEW(IDI_LOGO), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    if (!icon) return;
    SendDlgItemMessageW(window, IDC_LOGO, STM_SETICON, reinterpret_cast<WPARAM>(icon.get()), 0);
    logoIcon = std::move(icon);  // the one it replaced is no longer drawn
}

// What the row icons and the logo show, in words for screen readers.
void LibraryView::exposeAccessibleNames() {
    PluginState& songs = state;
    const ViewShell& host = shell;
    // The list hears a message for every row whose state is read or set: no subclass on it.
    ::exposeAccessibleNames(
        shell.list.window(),
        [&songs, &host](long child) -> std::u16string {
            if (child <= 0) return {};  // the list itself keeps the system's name
            const bool hostPlays = SendMessageW(host.hostMainWindow(), kHostMessage, 0, kHostIsPlaying) == 1;
            return accessibleRowName(songs.view.viewList, static_cast<std::int32_t>(child - 1),
                                     hostPlays ? songs.songs.get(songs.currentSong) : nullptr);
        },
        0, AccessibleHook::OwnProcedure);
    ::exposeAccessibleNames(
        GetDlgItem(window, IDC_LOGO), [](long child) { return child == CHILDID_SELF ? std::u16string(kLogoName) : std::u16string(); },
        ROLE_SYSTEM_LINK);
}

// The view moved to a monitor of another DPI (its top-level window got WM_DPICHANGED).
void LibraryView::onDpiChanged() {
    const UINT now = windowDpi(window);
    if (now == dpi) return;
    const ActivationScope controls6;  // new image lists, as at the view's creation
    // A width dragged since the list last took the focus is taken at the DPI it was dragged at.
    shell.list.onSetFocus(state);
    dpi = now;
    shell.list.setDpi(dpi);
    createRowImages();
    setLogoIcon();
    shell.list.applyColumnWidths(state);
}

// A new colour scheme or high contrast switched on or off. WM_SYSCOLORCHANGE reaches only
// top-level windows: the host's main window hands it to us, and we to the list.
void LibraryView::onSystemLookChanged(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool wasHighContrast = highContrast;
    highContrast = highContrastOn();
    if (HWND list = shell.list.window()) SendMessageW(list, message, wParam, lParam);
    // Settings change for many reasons (the taskbar, the environment): only new colours or
    // a switch of high contrast repaint the view.
    if (message == WM_SETTINGCHANGE && highContrast == wasHighContrast) return;
    shell.list.applyListColours(shell.skin);
    if (wasHighContrast && !highContrast) shell.list.askLibraryToSkin();  // left out while it was on
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// In high contrast the dialog and its controls take the system's colours, not the skin's.
// The brush is the DC brush: the link control deletes what it is handed (see below).
INT_PTR LibraryView::systemColours(UINT message, HDC dc) const {
    const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    const COLORREF background = GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE);
    SetTextColor(dc, GetSysColor(field ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, background);
    SetDCBrushColor(dc, background);
    return reinterpret_cast<INT_PTR>(GetStockObject(DC_BRUSH));
}

void LibraryView::onSize(WPARAM type, LPARAM size) {
    if (type == SIZE_MINIMIZED) return;
    // At 96 DPI, as the widths it sets the Title column's default against.
    state.view.clientWidth = static_cast<std::uint32_t>(unscaledFromDpi(LOWORD(size), dpi));
    if (shell.skin.resize) shell.skin.resize(window, anchors, kAnchorCount);
}

void LibraryView::onTimer(UINT_PTR id) {
    if (id != kViewFillTimer && id != kViewSearchTimer) return;
    KillTimer(window, id);
    rebuildView(state, shell);
}

void LibraryView::onCommand(int id, int code) {
    if (id == IDC_SEARCH && code == EN_CHANGE) {
        // The list is rebuilt once the typing pauses, not at every keystroke.
        KillTimer(window, kViewSearchTimer);
        SetTimer(window, kViewSearchTimer, kSearchSettleMilliseconds, nullptr);
    } else if (id == IDC_LOGO) {
        openMakerPage();  // any notification: a click, and a double-click as well
    }
}

INT_PTR LibraryView::onNotify(const NMHDR& header) {
    // The list passes its header's notifications on, from the header itself. The list's
    // own (two for every row whose state changes) are told apart without asking it.
    HWND list = shell.list.window();
    if (list && header.hwndFrom && header.hwndFrom != list && header.hwndFrom == ListView_GetHeader(list)) {
        onHeaderNotify(header);
        return 0;
    }
    switch (header.idFrom) {
    case IDC_LIST: return onListNotify(header);
    case IDC_LINK:
        if (header.code == NM_CLICK) openMakerPage();
        return 0;
    }
    return 0;
}

// The list tells every change of its rows' states; the list wrapper keeps its copy by them.
void LibraryView::noteListStates(const NMHDR& header) {
    if (!header.hwndFrom || header.hwndFrom != shell.list.window()) return;
    switch (header.code) {
    case LVN_ITEMCHANGED: shell.list.onItemChanged(reinterpret_cast<const NMLISTVIEW&>(header)); return;
    case LVN_ODSTATECHANGED: shell.list.onRangeChanged(reinterpret_cast<const NMLVODSTATECHANGE&>(header)); return;
    case LVN_DELETEALLITEMS: shell.list.onAllDeleted(); return;
    }
}

// The list's notifications by code.
INT_PTR LibraryView::onListNotify(const NMHDR& header) {
    switch (header.code) {
    case NM_RCLICK:
        onRowsRightClick(state, shell, window);  // may destroy the view: nothing of this after it
        return 0;
    case NM_DBLCLK:
        onRowsDoubleClick(state, shell, window);
        return 0;
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
        drag.begin(window);
        return 0;
    case LVN_GETDISPINFOW:
        shell.list.onGetDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)), state);
        return 0;
    case LVN_ODFINDITEMW:
        SetWindowLongPtrW(window, DWLP_MSGRESULT, shell.list.onFindItem(reinterpret_cast<const NMLVFINDITEMW&>(header), state));
        return TRUE;
    case NM_SETFOCUS:
        shell.list.onSetFocus(state);
        return 0;
    case LVN_COLUMNCLICK:
        sortViewByHeader(state, shell, reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
        return 0;
    case LVN_GETINFOTIPW:
        shell.list.onGetInfoTip(*reinterpret_cast<NMLVGETINFOTIPW*>(const_cast<NMHDR*>(&header)), state);
        return 0;
    }
    return 0;
}

// A width the user dragged, or set by a double-click on a divider, is taken at once: the
// list may hold the focus all along, and the player may end without the view closing first.
void LibraryView::onHeaderNotify(const NMHDR& header) {
    switch (header.code) {
    case HDN_ENDTRACKW:
    case HDN_ENDTRACKA: {
        // Sent before the header takes the new width: the notification carries it.
        const auto& track = reinterpret_cast<const NMHEADERW&>(header);
        if (track.pitem && (track.pitem->mask & HDI_WIDTH))
            shell.list.captureWidths(state, track.iItem, track.pitem->cxy);
        else
            shell.list.captureWidths(state);
        return;
    }
    case HDN_ITEMCHANGEDW:
    case HDN_ITEMCHANGEDA: shell.list.captureWidths(state); return;
    }
}

void LibraryView::onDestroy() {
    // The list is still alive here (children go after their parent's WM_DESTROY).
    if (shell.list.window() == GetDlgItem(window, IDC_LIST)) shell.list.captureWidths(state);
    KillTimer(window, kViewFillTimer);
    KillTimer(window, kViewSearchTimer);
    // Only this view's own traces go: a newer view may already be the open one.
    if (shell.viewWindow == window) {
        shell.viewWindow = nullptr;
        // The view list's array goes, never the records: they belong to the store.
        state.view.viewList.reset();
    }
    shell.list.detachList(GetDlgItem(window, IDC_LIST));
}

INT_PTR LibraryView::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: onSize(wParam, lParam); return 0;
    case WM_DISPLAYCHANGE:
        shell.list.applyListColours(shell.skin);
        shell.list.refreshFont();
        return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE: onSystemLookChanged(message, wParam, lParam); return 0;
    case kDpiChangedAfterParent: onDpiChanged(); return 0;
    case WM_TIMER: onTimer(wParam); return 0;
    case WM_COMMAND: onCommand(LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_NOTIFY: return onNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_MOUSEMOVE: drag.onMouseMove(shell, window, lParam); return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: drag.onButtonUp(state, shell, window, lParam); return 0;
    case WM_CAPTURECHANGED: drag.onCaptureChanged(); return 0;
    case kLibraryChildMessage: return onDropOffer(state, shell, wParam, lParam);
    }
    return 0;
}

// Wine's link control deletes the brush its parent answers to WM_CTLCOLORSTATIC: handed the
// library's own brush it would destroy it for every window of the host. It gets the DC
// brush in the same colour instead, a stock object that survives being deleted.
HBRUSH brushTheLinkMayDelete(HDC dc, HBRUSH skinBrush) {
    LOGBRUSH description{};
    if (!GetObjectW(skinBrush, sizeof description, &description) || description.lbStyle != BS_SOLID) return skinBrush;
    SetDCBrushColor(dc, description.lbColor);
    return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
}

INT_PTR CALLBACK LibraryView::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    const INT_PTR answer = answerMessage(dialog, message, wParam, lParam);
    if (message != WM_CTLCOLORSTATIC) return answer;
    // The logo's link colour goes over whatever chose the brush (the skin, the system's
    // colours in high contrast, or the dialog's defaults, asked for here since the default
    // handling that follows a 0 would set its own text colour).
    HWND control = reinterpret_cast<HWND>(lParam);
    const auto dc = reinterpret_cast<HDC>(wParam);
    if (!control || control != GetDlgItem(dialog, IDC_LOGO)) return answer;
    const INT_PTR brush = answer ? answer : static_cast<INT_PTR>(DefWindowProcW(dialog, message, wParam, lParam));
    colourHyperlinkText(dc, control);
    return brush;
}

INT_PTR LibraryView::answerMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    try {
        if (message == WM_INITDIALOG) {
            LibraryView* self = reinterpret_cast<LibraryView*>(lParam);
            if (!self) return FALSE;
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            self->window = dialog;
            // Offered first like every message, to the dialog-message function fetched so
            // far (an earlier view's: the library has one for all its dialogs). The view sets
            // itself up whatever the library answers: without that it could show nothing.
            const SkinDialogMessageFunction skin = self->shell.skin.dialogMessage;
            const INT_PTR skinAnswer = skin ? skin(dialog, message, wParam, lParam) : 0;
            const INT_PTR own = self->onInitDialog();
            return skinAnswer ? skinAnswer : own;
        }
        LibraryView* self = of(dialog);
        if (self && self->highContrast && message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
            return self->systemColours(message, reinterpret_cast<HDC>(wParam));  // not offered to the skin
        // The list's word on its row states is noted before the skin may answer it.
        if (self && message == WM_NOTIFY && lParam) self->noteListStates(*reinterpret_cast<const NMHDR*>(lParam));
        const SkinDialogMessageFunction skin = self ? self->shell.skin.dialogMessage
                                                    : creatingShell ? creatingShell->skin.dialogMessage : nullptr;
        const INT_PTR skinAnswer = skin ? skin(dialog, message, wParam, lParam) : 0;
        // The end of the window is ours whatever the library answered: nothing may keep
        // pointing at a destroyed view, and the object goes with its window.
        if (message == WM_DESTROY && self) self->onDestroy();
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(dialog, DWLP_USER, 0);
            if (self && self->adopted) delete self;
            return skinAnswer;
        }
        if (message == WM_CTLCOLORSTATIC && skinAnswer && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_LINK))
            return reinterpret_cast<INT_PTR>(brushTheLinkMayDelete(reinterpret_cast<HDC>(wParam), reinterpret_cast<HBRUSH>(skinAnswer)));
        if (skinAnswer) return skinAnswer;
        if (!self || message == WM_DESTROY) return 0;  // before WM_INITDIALOG, or done
        return self->onMessage(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

}  // namespace

HWND createLibraryView(HWND parent, PluginState& state, ViewShell& shell) noexcept {
    std::unique_ptr<LibraryView> self;
    try {
        self = std::make_unique<LibraryView>(state, shell);
    } catch (...) {
        return nullptr;
    }
    // Our own common controls 6, whatever the host has active: the link and the list are
    // looked up in the active context when the template's controls are made.
    const ActivationScope controls6;
    // The host normally registered them; a host that did not still gets a working view.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&classes);
    const ViewShell* outer = std::exchange(creatingShell, &shell);
    HWND dialog = CreateDialogParamW(shell.moduleInstance(), MAKEINTRESOURCEW(IDD_VIEW), parent, LibraryView::dialogProc,
                                     reinterpret_cast<LPARAM>(self.get()));
    creatingShell = outer;
    if (!dialog) return nullptr;  // a window destroyed while being created left self to us
    self.release()->adopted = true;
    return dialog;
}

void destroyLibraryView(ViewShell& shell) noexcept {
    if (HWND view = shell.viewWindow) DestroyWindow(view);
}

void openMakerPage() noexcept {
    ShellExecuteW(nullptr, L"open", kMakerPage, nullptr, nullptr, SW_SHOWMAXIMIZED);
}
