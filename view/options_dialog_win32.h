#pragma once
#include <windows.h>

// Opens a new, modeless options dialog owned by the given window; several may be open.
void openOptionsDialog(HWND owner) noexcept;
// Closes every options dialog still open (at quit: their procedure lives in this DLL).
void closeOptionsDialogs() noexcept;
