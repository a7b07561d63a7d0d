#include "view/hyperlink_win32.h"

#include <commctrl.h>

#include "win32/system_look_win32.h"

namespace {

// The property names are part of the control's contract with other code that may look at
// its windows; keep them exact.
constexpr const wchar_t* kOriginalFont = L"_Hyperlink_Original_Font_";
constexpr const wchar_t* kUnderlineFont = L"_Hyperlink_Underline_Font_";
constexpr const wchar_t* kFromStatic = L"_Hyperlink_From_Static_";
// Both procedures join the windows' common-controls subclass chains, so whatever subclassed
// the control or the dialog after us stays in the chain when we leave it at WM_NCDESTROY.
constexpr UINT_PTR kSubclassId = 0x484C4E4B;  // "HLNK"

LRESULT CALLBACK hyperlinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) noexcept;
LRESULT CALLBACK hyperlinkControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) noexcept;

void setFont(HWND control, HANDLE font) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    InvalidateRect(control, nullptr, FALSE);
}

// In high contrast the user's own link colour replaces ours.
COLORREF linkColour() { return highContrastOn() ? GetSysColor(COLOR_HOTLIGHT) : kHyperlinkColour; }

LRESULT CALLBACK hyperlinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) noexcept {
    switch (message) {
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, hyperlinkParentProc, kSubclassId);
        break;
    case WM_CTLCOLORSTATIC: {
        const LRESULT brush = DefSubclassProc(window, message, wParam, lParam);
        colourHyperlinkText(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        return brush;
    }
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void onControlDestroy(HWND control) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetPropW(control, kOriginalFont)), FALSE);
    RemovePropW(control, kOriginalFont);
    // The underlined copy is ours; the plain font belongs to whoever set it.
    if (HANDLE underline = RemovePropW(control, kUnderlineFont)) DeleteObject(underline);
    RemovePropW(control, kFromStatic);
}

void onMouseMove(HWND control, LPARAM lParam) {
    // Without the capture this is the mouse's arrival. Capturing it keeps moves coming once the
    // pointer is outside, which is how the leaving is noticed.
    if (GetCapture() != control) {
        setFont(control, GetPropW(control, kUnderlineFont));
        SetCapture(control);
        return;
    }
    // Under capture the pointer can be left of or above the control, so the halves are signed:
    // 0xFFFB is -5, not 65,531.
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(control, &at);
    RECT bounds{};
    GetWindowRect(control, &bounds);
    if (PtInRect(&bounds, at)) return;
    setFont(control, GetPropW(control, kOriginalFont));
    ReleaseCapture();
}

LRESULT CALLBACK hyperlinkControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) noexcept {
    switch (message) {
    case WM_DESTROY:
        onControlDestroy(control);
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(control, hyperlinkControlProc, kSubclassId);
        break;
    case WM_SETCURSOR: {
        HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
        SetCursor(hand ? hand : LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
    }
    case WM_MOUSEMOVE:
        onMouseMove(control, lParam);
        break;
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

// An underlined copy of the control's font. A control without a font of its own draws with
// the system font, so that is what gets underlined.
HFONT underlinedCopy(HFONT font) {
    LOGFONTW description{};
    if (!GetObjectW(font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)), sizeof description, &description)) return nullptr;
    description.lfUnderline = TRUE;
    return CreateFontIndirectW(&description);
}

}  // namespace

bool makeHyperlink(HWND control, LinkParent parent) noexcept {
    if (!control || GetPropW(control, kFromStatic)) return true;  // no control, or a link already
    // Setting the same subclass again only renews it: a parent of several links is
    // subclassed once.
    if (HWND owner = GetParent(control); owner && parent == LinkParent::Subclassed)
        SetWindowSubclass(owner, hyperlinkParentProc, kSubclassId, 0);
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
    if (!SetWindowSubclass(control, hyperlinkControlProc, kSubclassId, 0)) return true;
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    SetPropW(control, kOriginalFont, font);
    SetPropW(control, kUnderlineFont, underlinedCopy(font));
    SetPropW(control, kFromStatic, reinterpret_cast<HANDLE>(1));
    return true;
}

bool makeHyperlink(HWND dialog, int controlId, LinkParent parent) noexcept { return makeHyperlink(GetDlgItem(dialog, controlId), parent); }

bool colourHyperlinkText(HDC dc, HWND control) noexcept {
    if (!control || !GetPropW(control, kFromStatic)) return false;
    SetTextColor(dc, linkColour());
    return true;
}
