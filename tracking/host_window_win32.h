#pragma once
#include <windows.h>

// Hooks the host's main window through the common controls' subclass chain, which can be
// left wherever it stands in the chain: a plain window-procedure swap could only be undone
// while ours was still on top, and a later subclass by another plug-in would then call into
// our unloaded code.
void installHostWindowProc(HWND mainWindow) noexcept;
// Takes our procedure out of the chain; safe when nothing was installed.
void removeHostWindowProc() noexcept;
