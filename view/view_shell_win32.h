#pragma once
// The view's Windows side of the plug-in state, alive from load to unload: what outlives one
// view (its list wrapper, the library's skin functions, the menus) and the view and options
// windows open now. The shell's root state holds one; every view function is handed it.
#include <windows.h>

#include <vector>

#include "view/list_wrapper_win32.h"
#include "win32/library_requests_win32.h"
#include "win32/plugin_descriptor_win32.h"
#include "win32/win32_handles.h"

struct ViewShell {
    MenuHandle contextMenu;           // menu 102, kept for the plug-in's life
    HWND viewWindow = nullptr;        // the view dialog while it exists
    // The view's list and the library's skin functions. Both outlive a view: the next view
    // finds the font and the functions of the last one until it fetches its own.
    ListWrapper list;
    SkinFunctions skin;
    std::vector<HWND> optionsDialogs;  // open ones: quit closes them before the host unloads us
    // The descriptor the host fills with its windows and our module. Read at each use, since
    // a stats query may run the initialisation before the host has filled them.
    const PluginDescriptor* descriptor = nullptr;

    HWND hostMainWindow() const { return descriptor ? descriptor->hostWindow : nullptr; }
    HWND libraryParent() const { return descriptor ? descriptor->libraryParent : nullptr; }
    HINSTANCE moduleInstance() const { return descriptor ? descriptor->moduleInstance : nullptr; }
};
