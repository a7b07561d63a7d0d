#pragma once
#include <windows.h>

struct PluginState;
struct ViewShell;

// Opens a new, modeless options dialog owned by the given window; several may be open. The
// dialog edits state's view settings and keeps itself in shell's list of open dialogs.
void openOptionsDialog(HWND owner, PluginState& state, ViewShell& shell) noexcept;
// Closes every options dialog still open (at quit: their procedure lives in this DLL).
void closeOptionsDialogs(ViewShell& shell) noexcept;
