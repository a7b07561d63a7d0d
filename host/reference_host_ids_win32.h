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

// The pane's window class: it does nothing of its own, so the file-information box uses it.
inline constexpr wchar_t kFileInfoBoxClass[] = L"RanqoRefHostPane";
