#include "plugin/plugin_shell_win32.h"

#include "plugin/host_requests.h"
#include "plugin/library_requests.h"
#include "res/resource.h"
#include "tracking/host_window_win32.h"

namespace {

constexpr char kTreeTitle[] = "Ranqo";

LRESULT askHost(WPARAM argument, LPARAM request) {
    return SendMessageW(hostMainWindow(), kHostMessage, argument, request);
}

LRESULT askLibrary(const void* record, LPARAM request) {
    return SendMessageW(libraryParent(), kLibraryMessage, reinterpret_cast<WPARAM>(record), request);
}

void addTreeItem(PluginState& state) {
    if (state.host.version < kFirstVersionWithTreeImages) {
        OldTreeItemRecord item{0, kTreeTitle, 1, 0};
        askLibrary(&item, kLibraryAddTreeItemOld);
        state.host.treeItemId = item.id;
        return;
    }
    TreeImageRecord image{moduleInstance(), IDB_TREE, -1, 1, 0, 0};
    const auto imageIndex = static_cast<std::int32_t>(askLibrary(&image, kLibraryAddTreeImage));
    TreeItemRecord item{sizeof(TreeItemRecord), 0, 0, kTreeTitle, 0, 0, imageIndex};
    askLibrary(&item, kLibraryAddTreeItem);
    state.host.treeItemId = item.id;
}

void initialise(PluginState& state, ShellState& shell) {
    resetColumnWidths(state.settings, state.viewClientWidth);
    state.host.version = static_cast<std::int32_t>(askHost(0, kHostGetVersion));
    addTreeItem(state);
    shell.contextMenu.reset(LoadMenuW(moduleInstance(), MAKEINTRESOURCEW(IDM_CONTEXT)));
    installHostWindowProc(hostMainWindow());
    if (shell.contextMenu) SetMenuDefaultItem(GetSubMenu(shell.contextMenu.get(), 1), 0, TRUE);
}

}  // namespace

int __cdecl pluginInit() noexcept {
    PluginState& state = pluginState();
    if (state.host.initialised) return 0;
    try {
        initialise(state, shellState());
    } catch (...) {
        // Out of memory at start: what was built stays, the rest keeps its defaults.
    }
    state.host.initialised = true;
    return 0;
}

void __cdecl pluginQuit() noexcept {
    removeHostWindowProc();
}
