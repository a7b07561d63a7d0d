#pragma once
#include <windows.h>

struct PluginState;
struct ViewShell;

// The host's main window while our procedure is in its chain, and what the procedure reaches
// through the subclass's reference data: this record, which outlives the subclass.
struct HostWindowHook {
    HWND window = nullptr;
    PluginState* state = nullptr;
    const ViewShell* view = nullptr;  // the open view hears of colour and setting changes
};

// Hooks the host's main window through the common controls' subclass chain, which can be
// left wherever it stands in the chain: a plain window-procedure swap could only be undone
// while ours was still on top, and a later subclass by another plug-in would then call into
// our unloaded code.
void installHostWindowProc(HWND mainWindow, PluginState& state, const ViewShell& view, HostWindowHook& hook) noexcept;
// Takes our procedure out of the chain; safe when nothing was installed.
void removeHostWindowProc(HostWindowHook& hook) noexcept;
