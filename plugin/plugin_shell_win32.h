#pragma once
// The shell's side of the one plug-in state: what only Windows code touches.
#include <windows.h>

#include "model/plugin_state.h"
#include "persist/autosave_worker_win32.h"
#include "persist/list_file_storage_win32.h"
#include "tracking/host_window_win32.h"
#include "tracking/play_timers_win32.h"
#include "view/view_shell_win32.h"
#include "win32/plugin_descriptor_win32.h"

// The view's part, and what only the lifecycle and the timers touch.
struct ShellState : ViewShell {
    explicit ShellState(const PluginDescriptor& host) { descriptor = &host; }

    HostWindowHook hostWindow;
    Win32ListFileStorage listStorage;
    AutosaveWorker autosave;  // collected by the tick, the next autosave, and quit
};

// The root objects, for the entry points only: the exports, init and quit, the message
// procedure and the thread timers' procedures, which the host calls without context. Every
// window finds its own state from its handle, and handlers get what they touch.
PluginState& pluginState();
ShellState& shellState();
PluginDescriptor& pluginDescriptor();
// What the thread timers run: each finds the root objects, since a timer gets no context.
const PlayTimerProcedures& playTimerProcedures();

int __cdecl pluginInit() noexcept;
void __cdecl pluginQuit() noexcept;
INT_PTR __cdecl messageProc(INT_PTR type, INT_PTR param1, INT_PTR param2, INT_PTR param3) noexcept;
// Before a stats query's answer: runs pluginInit when the host has filled the descriptor;
// before that, reads only what the host's main window can tell (history and list), leaving
// the start-up itself to the host's own init.
void prepareForStatsQuery() noexcept;

// The host fills these descriptor fields; read them at each use, since a stats query may
// run the initialisation before the host has filled them.
inline HWND hostMainWindow() { return pluginDescriptor().hostWindow; }
inline HWND libraryParent() { return pluginDescriptor().libraryParent; }
inline HINSTANCE moduleInstance() { return pluginDescriptor().moduleInstance; }
