#pragma once
// Menu, control and timer ids of the reference host's main window.
#include <windows.h>

// The Plug-ins menu is rebuilt when its first id is kMenuConfigureFirst or above: every other
// pop-up keeps its ids below kMenuSendToFirst.
enum MenuId : int {
    kMenuExit = 100,
    kMenuOpenFolder = 101,
    kMenuPlay = 110,
    kMenuPause = 111,
    kMenuStop = 112,
    kMenuNext = 113,
    kMenuSkinDark = 120,
    kMenuSkinLight = 121,
    kMenuDropOntoView = 122,
    kMenuSendToFirst = 200,
    kMenuConfigureFirst = 300,
};

enum ControlId : int {
    kStatusControl = 1001,
    kPlaylistControl = 1002,
};

// The simulated player's clock: how often it looks whether the song has ended.
inline constexpr UINT_PTR kPlaybackTimer = 1;
inline constexpr UINT kPlaybackTimerMilliseconds = 100;

// While a plug-in's drag lights up the playlist: how often the host looks whether the drag
// is still going on (a drag can end without a drop request, e.g. when its capture is lost).
inline constexpr UINT_PTR kDragFeedbackTimer = 2;
inline constexpr UINT kDragFeedbackTimerMilliseconds = 250;

// The pane's window class: it does nothing of its own, so the file-information box uses it.
inline constexpr wchar_t kFileInfoBoxClass[] = L"RanqoRefHostPane";
