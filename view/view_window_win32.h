#pragma once
#include <windows.h>

struct PluginState;
struct ViewShell;

// Creates the view (dialog 221) as a child of parent, not shown; answers the window or
// none. The window owns its state and frees it when it is destroyed.
HWND createLibraryView(HWND parent, PluginState& state, ViewShell& shell) noexcept;
// Destroys the view if one is open (at quit: its procedures live in this DLL).
void destroyLibraryView(ViewShell& shell) noexcept;

// The view's window timers.
inline constexpr UINT_PTR kViewFillTimer = 32;     // 1 ms after creation and new columns
inline constexpr UINT_PTR kViewSearchTimer = 500;  // the search text settled
inline constexpr UINT kSearchSettleMilliseconds = 150;

// Whether window is the view or one of its children: what a drop or a drag's end over the
// view itself means.
inline bool isViewOrInside(HWND view, HWND window) {
    return view && window && (window == view || IsChild(view, window));
}

// The name of the maker's web site, shown in the about box, and its page that the view's
// links open (the link control's text in the view's template names it too).
inline constexpr const wchar_t* kMakerSite = L"ranqo.example.org";
inline constexpr const wchar_t* kMakerPage = L"https://ranqo.example.org/";

// Opens the maker's web page in the user's browser.
void openMakerPage() noexcept;
