#pragma once
#include <windows.h>

// Turns a static control into a link: the hand cursor over it, its text underlined while
// the mouse is over it and drawn in the link colour (the system's in high contrast), and
// clicks sent to its parent. Its state lives in window properties of the control, which it
// gives back when it is destroyed; it joins the control's and the parent's common-controls
// subclass chains and leaves them at WM_NCDESTROY. Answers true in every case.
bool makeHyperlink(HWND control) noexcept;
// The same for the dialog's item with that id.
bool makeHyperlink(HWND dialog, int controlId) noexcept;

inline constexpr COLORREF kHyperlinkColour = 0x00C00000;  // red 0, green 0, blue 192
