/*
 * Makes a static control behave as a link by replacing its window procedure and its parent's.
 * Window properties hold the replaced procedures and the two fonts, and both new procedures look
 * up the kept one there to pass messages on. The control's procedure sets the cursor and switches
 * fonts as the mouse enters and leaves; the parent's colours the text, since a static control asks
 * its parent for colours. Each puts the kept procedure back at WM_DESTROY.
 */
#include "view/hyperlink_win32.h"

namespace {

// The property names are part of the control's contract with other code that may look at
// its windows; keep them exact.
constexpr const wchar_t* kOriginalProc = L"_Hyperlink_Original_Proc_";
constexpr const wchar_t* kOriginalFont = L"_Hyperlink_Original_Font_";
constexpr const wchar_t* kUnderlineFont = L"_Hyperlink_Underline_Font_";
constexpr const wchar_t* kFromStatic = L"_Hyperlink_From_Static_";

LRESULT CALLBACK hyperlinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
LRESULT CALLBACK hyperlinkControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

WNDPROC keptProc(HWND window) { return reinterpret_cast<WNDPROC>(GetPropW(window, kOriginalProc)); }

// CallWindowProcW is needed because a stored window procedure may be a handle rather than a plain
// function address.
LRESULT passOn(WNDPROC kept, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return kept ? CallWindowProcW(kept, window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

void setFont(HWND control, HANDLE font) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    InvalidateRect(control, nullptr, FALSE);
}

LRESULT CALLBACK hyperlinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    // Read before the switch, because WM_DESTROY removes the property and still has to pass the
    // message on.
    const WNDPROC kept = keptProc(window);
    switch (message) {
    case WM_DESTROY:
        if (kept) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(kept));
        RemovePropW(window, kOriginalProc);
        return passOn(kept, window, message, wParam, lParam);
    case WM_CTLCOLORSTATIC: {
        // The kept procedure goes first: it picks the brush and may set a text colour of its own,
        // which the link colour must then override.
        const LRESULT brush = passOn(kept, window, message, wParam, lParam);
        if (GetPropW(reinterpret_cast<HWND>(lParam), kFromStatic)) SetTextColor(reinterpret_cast<HDC>(wParam), kHyperlinkColour);
        return brush;
    }
    }
    return passOn(kept, window, message, wParam, lParam);
}

void onControlDestroy(HWND control, WNDPROC kept) {
    if (kept) SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(kept));
    RemovePropW(control, kOriginalProc);
    // The plain font goes back in before the underlined one is deleted, so the control does not
    // hold a deleted font.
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

LRESULT CALLBACK hyperlinkControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    const WNDPROC kept = keptProc(control);
    switch (message) {
    case WM_DESTROY:
        onControlDestroy(control, kept);
        return passOn(kept, control, message, wParam, lParam);
    case WM_SETCURSOR: {
        HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
        SetCursor(hand ? hand : LoadCursorW(nullptr, IDC_ARROW));
        // TRUE ends the message here, so the kept procedure cannot set another cursor.
        return TRUE;
    }
    case WM_MOUSEMOVE:
        onMouseMove(control, lParam);
        break;
    }
    return passOn(kept, control, message, wParam, lParam);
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

bool makeHyperlink(HWND control) noexcept {
    // Wrapping a link again would store hyperlinkControlProc as its own kept procedure, and
    // passing a message on would then never end.
    if (!control || GetPropW(control, kFromStatic)) return true;  // no control, or a link already
    HWND parent = GetParent(control);
    // Several links can share a parent, which is wrapped once for the same reason.
    if (parent && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC)) != hyperlinkParentProc) {
        // The property is set before the swap, so the new procedure finds it from its first
        // message.
        SetPropW(parent, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(parent, GWLP_WNDPROC)));
        SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hyperlinkParentProc));
    }
    // Without SS_NOTIFY a static control lets the mouse through to its parent and reports no
    // clicks.
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
    SetPropW(control, kOriginalProc, reinterpret_cast<HANDLE>(GetWindowLongPtrW(control, GWLP_WNDPROC)));
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hyperlinkControlProc));
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    SetPropW(control, kOriginalFont, font);
    SetPropW(control, kUnderlineFont, underlinedCopy(font));
    SetPropW(control, kFromStatic, reinterpret_cast<HANDLE>(1));
    return true;
}

// An id the dialog lacks gives a null control, which is answered with true.
bool makeHyperlink(HWND dialog, int controlId) noexcept { return makeHyperlink(GetDlgItem(dialog, controlId)); }
