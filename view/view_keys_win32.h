#pragma once
// The view's keyboard: in the list Enter plays the selection, Shift+Enter enqueues it, Delete
// clears it, Ctrl+Z undoes the last clear, Ctrl+A selects every row, Shift+F10 and the Apps
// key open the row menu at the focused row, Ctrl+F and F3 go to the search box; in the search
// box Escape empties it and Down goes into the list. Each key runs the code of its menu item.
#include <windows.h>

struct PluginState;
struct ViewShell;

// Hooks the view's list (a procedure of ours, see own_procedure_win32.h) and search box (a
// subclass); each hook ends with its control.
void attachViewKeys(HWND view, PluginState& state, ViewShell& shell) noexcept;
