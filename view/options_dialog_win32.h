#pragma once
#include <windows.h>

// Opens a new, modeless options dialog owned by the given window; several may be open.
void openOptionsDialog(HWND owner) noexcept;
