#pragma once
// The user's actions on the view's rows: the context menu (play, enqueue, file info, clear),
// the double-click, dragging songs out to the player, and drops the library offers the view.
// The view's dialog procedure hands the list's notifications and its mouse messages here.
#include <windows.h>

struct PluginState;
struct ViewShell;

// Right-click on the list: pop-up 1 of the context menu for one selected row, 2 for several,
// then the chosen command. While a clear can be undone the menu ends with "Undo clear", and
// without a selection it offers that alone; otherwise nothing shows without a selection.
void onRowsRightClick(PluginState& state, ViewShell& shell, HWND view) noexcept;
// The same menu from the keyboard (Shift+F10, the Apps key): at the focused row (or the first
// selected one), not at the mouse.
void onRowsMenuKey(PluginState& state, ViewShell& shell, HWND view) noexcept;
// One command of the row menus (ID_ROW_*), for the menu and the keys alike.
void runRowCommand(PluginState& state, ViewShell& shell, UINT command) noexcept;
// Double-click on the list: plays the selected songs as Play does; nothing without a selection.
void onRowsDoubleClick(const PluginState& state, const ViewShell& shell, HWND view) noexcept;
// Media Library child message 0x8800: a drop offered to the view. Answers the message's result.
LRESULT onDropOffer(PluginState& state, ViewShell& shell, WPARAM record, LPARAM kind) noexcept;

// Dragging selected songs out of the view, from the list's begin-drag notification to the
// next button-up while the view holds the mouse capture, or to the capture's loss.
class RowDrag {
public:
    void begin(HWND view) noexcept;
    void onMouseMove(const ViewShell& shell, HWND view, LPARAM clientPoint) noexcept;
    // Left or right button up: over another window the selected songs go to the player.
    void onButtonUp(const PluginState& state, const ViewShell& shell, HWND view, LPARAM clientPoint) noexcept;
    // WM_CAPTURECHANGED: the drag is over, whoever took the capture.
    void onCaptureChanged() noexcept { active = false; }
    bool dragging() const { return active; }

private:
    bool holdsCapture(HWND view) const { return active && GetCapture() == view; }
    bool active = false;
};
