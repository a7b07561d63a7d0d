#include "tracking/host_window_win32.h"

#include <commctrl.h>

#include "plugin/plugin_shell_win32.h"

namespace {

constexpr UINT_PTR kHostSubclassId = 0x52414E51;  // "RANQ"

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR, DWORD_PTR) noexcept {
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void installHostWindowProc(HWND mainWindow) noexcept {
    ShellState& shell = shellState();
    if (!mainWindow || shell.subclassedWindow) return;
    if (SetWindowSubclass(mainWindow, hostWindowProc, kHostSubclassId, 0)) shell.subclassedWindow = mainWindow;
}

void removeHostWindowProc() noexcept {
    ShellState& shell = shellState();
    if (!shell.subclassedWindow) return;
    RemoveWindowSubclass(shell.subclassedWindow, hostWindowProc, kHostSubclassId);
    shell.subclassedWindow = nullptr;
}
