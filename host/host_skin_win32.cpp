#include "host/host_skin_win32.h"

#include "host/host_protocol.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "host/anchor_layout.h"

namespace {

using namespace viewproto;

// Indexed by SkinColourIndex.
constexpr std::array<COLORREF, kColourCount> kDarkPalette = {
    RGB(30, 32, 36),    // item background
    RGB(220, 222, 226), // item text
    RGB(40, 43, 48),    // window background
    RGB(214, 217, 222), // window text
    RGB(52, 95, 150),   // selection background
    RGB(255, 255, 255), // selection text
    RGB(52, 56, 62),    // header background
    RGB(235, 235, 235), // header text
    RGB(24, 26, 29),    // edit background
    RGB(230, 230, 230), // edit text
    RGB(74, 79, 86),    // divider
    RGB(40, 96, 64),    // drop target
};
constexpr std::array<COLORREF, kColourCount> kLightPalette = {
    RGB(255, 255, 255), RGB(20, 20, 20),  RGB(236, 239, 243), RGB(30, 30, 30),
    RGB(0, 120, 215),   RGB(255, 255, 255), RGB(222, 226, 232), RGB(20, 20, 20),
    RGB(255, 255, 255), RGB(0, 0, 0),     RGB(190, 195, 202), RGB(200, 232, 206),
};

const std::array<COLORREF, kColourCount>& paletteOf(SkinName name) {
    return name == SkinName::Light ? kLightPalette : kDarkPalette;
}

// The skin the handed-out functions answer: the one host of the process, while it lives.
HostSkin* activeSkin = nullptr;

constexpr UINT_PTR kHeaderSubclassId = 0x5348;  // any id of ours; one subclass per header

bool onThisThread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

bool isListView(HWND window) {
    wchar_t name[32] = {};
    return window && GetClassNameW(window, name, 32) && _wcsicmp(name, WC_LISTVIEWW) == 0;
}

void paintHeader(HWND header, HostSkin& skin) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(header, &ps);
    if (!dc) return;
    RECT client{};
    GetClientRect(header, &client);
    FillRect(dc, &client, skin.brush(kColourHeaderBackground));
    HGDIOBJ oldFont = nullptr;
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0))) oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, skin.colour(kColourHeaderText));
    const int count = Header_GetItemCount(header);
    for (int i = 0; i < count; ++i) {
        RECT r{};
        if (!Header_GetItemRect(header, i, &r)) continue;
        wchar_t text[260] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_FORMAT;
        item.pszText = text;
        item.cchTextMax = static_cast<int>(std::size(text));
        Header_GetItem(header, i, &item);
        RECT inner{r.left + 6, r.top, r.right - 6, r.bottom};
        // The header's own sort arrow, as a skinned header shows it: a small triangle at the
        // item's right, pointing up for ascending and down for descending.
        if (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
            const int size = 4, cx = r.right - 6 - size, cy = (r.top + r.bottom) / 2;
            const bool up = (item.fmt & HDF_SORTUP) != 0;
            POINT arrow[3] = {{cx - size, up ? cy + size / 2 : cy - size / 2},
                              {cx + size, up ? cy + size / 2 : cy - size / 2},
                              {cx, up ? cy - size / 2 - 1 : cy + size / 2 + 1}};
            HGDIOBJ oldBrush = SelectObject(dc, skin.brush(kColourHeaderText));
            HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
            Polygon(dc, arrow, 3);
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            inner.right -= 2 * size + 4;
        }
        UINT align = DT_LEFT;
        if ((item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) align = DT_RIGHT;
        else if ((item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER) align = DT_CENTER;
        if (inner.right > inner.left)
            DrawTextW(dc, text, -1, &inner, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        RECT divider{r.right - 1, r.top + 3, r.right, r.bottom - 3};
        FillRect(dc, &divider, skin.brush(kColourDivider));
    }
    RECT line{client.left, client.bottom - 1, client.right, client.bottom};
    FillRect(dc, &line, skin.brush(kColourDivider));
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(header, &ps);
}

LRESULT CALLBACK headerProc(HWND header, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) noexcept {
    switch (message) {
    case WM_ERASEBKGND:
        if (activeSkin) return 1;
        break;
    case WM_PAINT:
        if (activeSkin) {
            paintHeader(header, *activeSkin);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(header, headerProc, id);
        break;
    }
    return DefSubclassProc(header, message, wParam, lParam);
}

void applyListColours(HWND list, const HostSkin& skin) {
    ListView_SetBkColor(list, skin.colour(kColourItemBackground));
    ListView_SetTextBkColor(list, skin.colour(kColourItemBackground));
    ListView_SetTextColor(list, skin.colour(kColourItemText));
    InvalidateRect(list, nullptr, TRUE);
    if (HWND header = ListView_GetHeader(list)) InvalidateRect(header, nullptr, TRUE);
}

// What a plug-in's anchor table is allowed to make us touch: its own dialog's children.
bool usableTable(HWND dialog, const AnchorEntry* table, int count) {
    return dialog && table && count > 0 && IsWindow(dialog) && onThisThread(dialog);
}

COLORREF __cdecl colourFunction(int index) noexcept { return activeSkin ? activeSkin->colour(index) : 0; }

INT_PTR __cdecl dialogMessageFunction(HWND, UINT message, WPARAM wParam, LPARAM) noexcept {
    if (!activeSkin) return 0;
    return reinterpret_cast<INT_PTR>(skinControlColour(*activeSkin, message, wParam));
}

void __cdecl resizeInitFunction(HWND dialog, AnchorEntry* table, int count) noexcept {
    if (!usableTable(dialog, table, count)) return;
    count = std::min(count, kMaxAnchorEntries);
    RECT client{};
    GetClientRect(dialog, &client);
    for (int i = 0; i < count; ++i) {
        AnchorEntry& entry = table[i];
        HWND control = GetDlgItem(dialog, entry.controlId);
        RECT r{};
        if (!control) {
            std::fill(std::begin(entry.rect), std::end(entry.rect), 0);
            continue;
        }
        GetWindowRect(control, &r);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
        const EdgeBox kept = captureAnchoredEdges(entry.anchor, {r.left, r.top, r.right, r.bottom}, client.right, client.bottom);
        entry.rect[0] = kept.left;
        entry.rect[1] = kept.top;
        entry.rect[2] = kept.right;
        entry.rect[3] = kept.bottom;
    }
}

void __cdecl resizeFunction(HWND dialog, AnchorEntry* table, int count) noexcept {
    if (!usableTable(dialog, table, count)) return;
    count = std::min(count, kMaxAnchorEntries);
    RECT client{};
    GetClientRect(dialog, &client);
    for (int i = 0; i < count; ++i) {
        const AnchorEntry& entry = table[i];
        HWND control = GetDlgItem(dialog, entry.controlId);
        if (!control) continue;
        const EdgeBox box = placeAnchoredEdges(entry.anchor, {entry.rect[0], entry.rect[1], entry.rect[2], entry.rect[3]},
                                               client.right, client.bottom);
        SetWindowPos(control, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The dialog clips its children: the strips they left behind are the dialog's to repaint.
    InvalidateRect(dialog, nullptr, TRUE);
}

}  // namespace

bool parseSkinName(const std::wstring& text, SkinName& name) {
    if (_wcsicmp(text.c_str(), L"dark") == 0) name = SkinName::Dark;
    else if (_wcsicmp(text.c_str(), L"light") == 0) name = SkinName::Light;
    else return false;
    return true;
}

HostSkin::~HostSkin() { deactivate(); }

void HostSkin::activate() { activeSkin = this; }

void HostSkin::deactivate() {
    if (activeSkin == this) activeSkin = nullptr;
}

COLORREF HostSkin::colour(int index) const {
    if (index < 0 || index >= kColourCount) index = kColourWindowBackground;
    return paletteOf(selected)[static_cast<std::size_t>(index)];
}

HBRUSH HostSkin::brush(int index) {
    if (index < 0 || index >= kColourCount) index = kColourWindowBackground;
    BrushHandle& held = brushes[selected == SkinName::Light ? 1 : 0][static_cast<std::size_t>(index)];
    if (held && GetObjectType(held.get()) != OBJ_BRUSH) held.release();  // deleted by someone it was lent to
    if (!held) held.reset(CreateSolidBrush(colour(index)));
    return held.get();
}

HFONT HostSkin::newFont() const {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW face{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) face = metrics.lfMessageFont;
    else if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face)) return nullptr;
    return CreateFontIndirectW(&face);
}

LRESULT HostSkin::answerFunctionRequest(WPARAM argument) {
    switch (static_cast<std::int32_t>(argument)) {
    case protocol::kSkinColour: return reinterpret_cast<LRESULT>(&colourFunction);
    case protocol::kSkinDialogMessage: return reinterpret_cast<LRESULT>(&dialogMessageFunction);
    case protocol::kSkinChildResizeSetup: return reinterpret_cast<LRESULT>(&resizeInitFunction);
    case protocol::kSkinChildResize: return reinterpret_cast<LRESULT>(&resizeFunction);
    case protocol::kSkinFont: return reinterpret_cast<LRESULT>(newFont());
    }
    return 0;
}

void HostSkin::skinList(HWND list) {
    if (!list || !IsWindow(list) || !onThisThread(list) || !isListView(list)) return;
    applyListColours(list, *this);
    if (HWND header = ListView_GetHeader(list)) SetWindowSubclass(header, headerProc, kHeaderSubclassId, 0);
    lists.erase(std::remove_if(lists.begin(), lists.end(), [](HWND w) { return !IsWindow(w) || !isListView(w); }), lists.end());
    if (std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
}

void HostSkin::reskinLists() {
    lists.erase(std::remove_if(lists.begin(), lists.end(), [](HWND w) { return !IsWindow(w) || !isListView(w); }), lists.end());
    for (HWND list : lists) applyListColours(list, *this);
}

void HostSkin::skinTree(HWND tree) const {
    if (!tree) return;
    TreeView_SetBkColor(tree, colour(kColourItemBackground));
    TreeView_SetTextColor(tree, colour(kColourItemText));
    TreeView_SetLineColor(tree, colour(kColourDivider));
    InvalidateRect(tree, nullptr, TRUE);
}

HBRUSH skinControlColour(HostSkin& skin, UINT message, WPARAM deviceContext) {
    HDC dc = reinterpret_cast<HDC>(deviceContext);
    switch (message) {
    case WM_CTLCOLORDLG: return skin.brush(kColourWindowBackground);
    case WM_CTLCOLORSTATIC:
        SetTextColor(dc, skin.colour(kColourWindowText));
        SetBkColor(dc, skin.colour(kColourWindowBackground));
        return skin.brush(kColourWindowBackground);
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        SetTextColor(dc, skin.colour(kColourEditText));
        SetBkColor(dc, skin.colour(kColourEditBackground));
        return skin.brush(kColourEditBackground);
    }
    return nullptr;
}
