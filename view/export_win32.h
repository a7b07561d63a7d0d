#pragma once
// "Export ranking..." of the tree item's menu: the platform's save dialog, then the songs the
// view would show, in its order, as an M3U8 playlist or a CSV table. The file is encoded and
// written on a thread of its own, crash-safe like the list file; a failure says so in a
// message box that names the file.
#include <windows.h>

struct PluginState;
struct ViewShell;

void exportRanking(HWND owner, PluginState& state, const ViewShell& shell) noexcept;
