#pragma once
#include <windows.h>

// Turns a static control into a link: the hand cursor over it, its text underlined while
// the mouse is over it and drawn in the link colour (the system's in high contrast), and
// clicks sent to its parent. Its state lives in window properties of the control, which it
// gives back when it is destroyed; it joins the control's and the parent's common-controls
// subclass chains and leaves them at WM_NCDESTROY. Answers true in every case.
// A parent of our own that gets many messages (the view, which hears of every row whose state
// changes) answers the colour itself through colourHyperlinkText and is not subclassed:
// under Wine each message through a subclass is a window-server round trip.
enum class LinkParent { Subclassed, ColoursItself };
bool makeHyperlink(HWND control, LinkParent parent = LinkParent::Subclassed) noexcept;
// The same for the dialog's item with that id.
bool makeHyperlink(HWND dialog, int controlId, LinkParent parent = LinkParent::Subclassed) noexcept;
// For a parent that colours its links itself, on WM_CTLCOLORSTATIC once its brush is chosen:
// the link colour for the text when control is a link. Answers whether it is one.
bool colourHyperlinkText(HDC dc, HWND control) noexcept;

inline constexpr COLORREF kHyperlinkColour = 0x00C00000;  // red 0, green 0, blue 192
