#pragma once
#include <windows.h>

struct PluginState;
struct ShellState;

// Hooks the host's main window through the common controls' subclass chain, which can be
// left wherever it stands in the chain: a plain window-procedure swap could only be undone
// while ours was still on top, and a later subclass by another plug-in would then call into
// our unloaded code.
// The procedure reaches state through the subclass's reference data; shell records the window.
void installHostWindowProc(HWND mainWindow, PluginState& state, ShellState& shell) noexcept;
// Takes our procedure out of the chain; safe when nothing was installed.
void removeHostWindowProc(ShellState& shell) noexcept;
