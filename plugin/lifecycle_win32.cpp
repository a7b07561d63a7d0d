#include "plugin/plugin_shell_win32.h"

#include "model/history_table.h"
#include "persist/list_file.h"
#include "plugin/host_requests_win32.h"
#include "plugin/library_requests_win32.h"
#include "plugin/platform_services_win32.h"
#include "res/resource.h"
#include "tracking/host_window_win32.h"
#include "tracking/play_timers_win32.h"
#include "view/column_table.h"
#include "view/options_dialog_win32.h"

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

const char* hostDirectory(LPARAM request) {
    return reinterpret_cast<const char*>(askHost(0, request));
}

void initialise(PluginState& state, ShellState& shell) {
    const Services& services = platformServices();
    state.database.setByteSource(recentTableByteSource());
    importHistory(state.database, hostDirectory(kHostGetDataDirectory), state.history);
    resetColumnWidths(state.settings, state.view.clientWidth);
    state.host.version = static_cast<std::int32_t>(askHost(0, kHostGetVersion));
    addTreeItem(state);
    state.listFilePath =
        makeListFilePath(hostDirectory(kHostGetPluginDirectory), services, folderExists, ownModuleFolder());
    loadListFile(state, services, shell.listStorage);
    shell.contextMenu.reset(LoadMenuW(moduleInstance(), MAKEINTRESOURCEW(IDM_CONTEXT)));
    installHostWindowProc(hostMainWindow(), state, shell);
    if (shell.contextMenu) SetMenuDefaultItem(GetSubMenu(shell.contextMenu.get(), 1), 0, TRUE);
    startPlayTimers();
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
    PluginState& state = pluginState();
    ShellState& shell = shellState();
    stopPlayTimers();
    removeHostWindowProc(shell);
    closeOptionsDialogs(shell);
    try {
        saveListFile(state, platformServices(), shell.listStorage);
    } catch (...) {
        // The previous list file stays as it was.
    }
    // The save released every record: nothing may refer to one any more.
    state.view.viewList.reset();
    state.currentSong = -1;
    // Freed here rather than by a static destructor at unload, when the host may already
    // have torn its windows down; the tree item's menu is then simply not shown.
    shell.contextMenu.reset();
}
