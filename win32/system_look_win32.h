#pragma once
// What the user's system asks of the way our windows look: high contrast, and the DPI a
// window is shown at. Sizes the plug-in keeps (column widths, the view's width) are at 96 DPI
// so that they mean the same on every monitor; they become pixels only at the window.
#include <windows.h>

// The user chose a high-contrast scheme: draw with the system colours, not the skin's.
bool highContrastOn() noexcept;

inline constexpr UINT kBaseDpi = 96;
// The DPI the window is shown at: GetDpiForWindow where the system has it (Windows 10 1607
// on, looked up at each call), else the DPI of the window's screen device context.
UINT windowDpi(HWND window) noexcept;
// A 96-DPI size in pixels at that DPI, and back; both round to the nearest.
inline int scaledToDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kBaseDpi)); }
inline int unscaledFromDpi(int pixels, UINT dpi) { return dpi ? MulDiv(pixels, static_cast<int>(kBaseDpi), static_cast<int>(dpi)) : pixels; }

// Sent to child windows after their top-level window moved to a monitor of another DPI.
inline constexpr UINT kDpiChangedAfterParent = 0x02E3;  // WM_DPICHANGED_AFTERPARENT
