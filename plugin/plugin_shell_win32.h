#pragma once
// The shell's side of the one plug-in state: what only Windows code touches.
#include <windows.h>

#include <vector>

#include "model/plugin_state.h"
#include "persist/autosave_worker_win32.h"
#include "persist/list_file_storage_win32.h"
#include "view/list_wrapper_win32.h"
#include "win32/library_requests_win32.h"
#include "win32/plugin_descriptor_win32.h"
#include "win32/win32_handles.h"

struct ShellState {
    MenuHandle contextMenu;           // menu 102, kept for the plug-in's life
    HWND subclassedWindow = nullptr;  // the main window while hostWindowProc is installed
    HWND viewWindow = nullptr;        // the view dialog while it exists
    // The view's list and the library's skin functions. Both outlive a view: the next view
    // finds the font and the functions of the last one until it fetches its own.
    ListWrapper list;
    SkinFunctions skin;
    std::vector<HWND> optionsDialogs;  // open ones: quit closes them before the host unloads us
    Win32ListFileStorage listStorage;
    AutosaveWorker autosave;  // collected by the tick, the next autosave, and quit
};

// The root objects, for the entry points only: the exports, init and quit, the message
// procedure and the thread timers' procedures, which the host calls without context. Every
// window finds its own state from its handle, and handlers get what they touch.
PluginState& pluginState();
ShellState& shellState();
PluginDescriptor& pluginDescriptor();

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

// The name of the maker's web site, shown in the about box, and its page that the view's
// links open (the link control's text in the view's template names it too).
inline constexpr const wchar_t* kMakerSite = L"ranqo.example.org";
inline constexpr const wchar_t* kMakerPage = L"https://ranqo.example.org/";
