#include "plugin/plugin_shell_win32.h"

#include <optional>
#include <utility>

#include "model/history_table.h"
#include "persist/file_io_win32.h"
#include "persist/list_file.h"
#include "persist/list_home_win32.h"
#include "plugin/history_import_win32.h"
#include "plugin/user_notice_win32.h"
#include "res/resource.h"
#include "tracking/host_window_win32.h"
#include "tracking/play_timers_win32.h"
#include "view/column_table.h"
#include "view/options_dialog_win32.h"
#include "view/view_window_win32.h"
#include "win32/activation_context_win32.h"
#include "win32/host_requests_win32.h"
#include "win32/library_requests_win32.h"
#include "win32/platform_services_win32.h"

namespace {

constexpr char kTreeTitle[] = "Ranqo";

// Quit never holds the player longer than this for the list, nor longer than the second for
// another program's lock on it: past that, a record of the session is kept for the next
// start, and the save goes on beside the player within its own wait.
constexpr DWORD kQuitWaitMilliseconds = 4000;
constexpr DWORD kQuitLockWaitMilliseconds = 300;

LRESULT askHost(WPARAM argument, LPARAM request) {
    return SendMessageW(hostMainWindow(), kHostMessage, argument, request);
}

void addTreeItem(PluginState& state) {
    if (state.host.version < kFirstVersionWithTreeImages) {
        OldTreeItemRecord item{0, kTreeTitle, 1, 0};
        askLibrary(libraryParent(), &item, kLibraryAddTreeItemOld);
        state.host.treeItemId = item.id;
        return;
    }
    TreeImageRecord image{moduleInstance(), IDB_TREE, -1, 1, 0, 0};
    const auto imageIndex = static_cast<std::int32_t>(askLibrary(libraryParent(), &image, kLibraryAddTreeImage));
    TreeItemRecord item{sizeof(TreeItemRecord), 0, 0, kTreeTitle, 0, 0, imageIndex};
    askLibrary(libraryParent(), &item, kLibraryAddTreeItem);
    state.host.treeItemId = item.id;
}

// The recent-plays table's 8-bit paths are in the ANSI code page, as the 8-bit file functions
// take them; each file is opened by its UTF-16 name, found again where the code page lost it,
// and refused over maxBytes.
bool readRecentFile(const char* path, std::size_t maxBytes, std::string& bytes) {
    if (!path || !*path) return false;
    return readWholeFile(unicodePathFromAnsi(path), maxBytes, bytes) == ReadStatus::Ok;
}

const char* hostDirectory(LPARAM request) {
    return reinterpret_cast<const char*>(askHost(0, request));
}

// An 8-bit folder the host names, when it names one that exists, found again where a name
// lies outside the code page.
std::u16string existingHostFolder(const char* folderAnsi) {
    if (!folderAnsi || !*folderAnsi) return {};
    std::u16string folder = unicodePathFromAnsi(folderAnsi);
    return folderExists(folder) ? folder : std::u16string();
}

// A step of start-up that fails (out of memory) is left undone; the steps after it still run,
// as they do when the host gives no answer.
template <typename Step>
void attempt(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// The data folder, asked for by the history's requests or, without those, by the list's: it
// is the list's home when the plug-in folder cannot be written.
class DataFolder {
public:
    const char* ask() {
        const char* folder = hostDirectory(kHostGetDataDirectory);
        if (!known) known = existingHostFolder(folder);
        return folder;
    }
    const std::optional<std::u16string>& value() const { return known; }

private:
    std::optional<std::u16string> known;
};

// The first column widths and the play history, once per load: the history's data-folder
// requests, then its import on a thread of its own, which touches only the database and a
// table of its own, so that this thread goes on asking the host and reading the list. The
// state's history stays as it was (empty) until the import is finished: a host answer that
// re-enters meanwhile (a stats query, a registration) finds what is loaded by then. The flag
// is set before the requests that a host answer could re-enter through.
// The import starts in `import`, which its thread points back to: it stays where it is made.
void startHistoryImport(PluginState& state, DataFolder& dataFolder, std::optional<HistoryImport>& import) {
    if (state.host.historyImported) return;
    state.host.historyImported = true;
    // The widths come first: a host answer to any request below may lead to a stats query
    // that reads the list, whose widths must stand.
    resetColumnWidths(state.settings, state.view.clientWidth);
    std::optional<RecentTablePaths> historyPaths;
    attempt([&] {
        state.database.setByteSource(readRecentFile);
        historyPaths = askRecentTablePaths([&dataFolder] { return dataFolder.ask(); });
    });
    if (historyPaths) import.emplace(state.database, std::move(*historyPaths));
}

// The plug-in folder and the list file, once per load.
void readList(PluginState& state, ShellState& shell, DataFolder& dataFolder) {
    if (state.host.listLoaded) return;
    state.host.listLoaded = true;
    bool loadList = false;
    attempt([&] {
        state.listFilePath = makeListFilePath(hostDirectory(kHostGetPluginDirectory), platformServices(),
                                              folderExists, ownModuleFolder());
        loadList = true;
        if (state.listFilePath && !dataFolder.value()) dataFolder.ask();
    });
    std::u16string wanted;  // the list the load tries to take
    if (loadList) attempt([&] {
        if (state.listFilePath) {
            try {
                state.listFilePath = settleListHome(*state.listFilePath, dataFolder.value().value_or(u""),
                                                    shell.listStorage, platformServices().ansiToUtf16);
            } catch (...) {
                // Unknown which list is the newest: this run writes none.
                state.listFilePath.reset();
                throw;
            }
        }
        wanted = state.listFilePath.value_or(u"");
        loadListFile(state, platformServices(), shell.listStorage);
    });
    // The start goes on without the list: the user hears why, once the player runs.
    if (state.listFileSync.noRoom && !wanted.empty())
        noticeListNotTakenSoon(std::wstring(wanted.begin(), wanted.end()));
}

void readHistoryAndList(PluginState& state, ShellState& shell) {
    DataFolder dataFolder;
    std::optional<HistoryImport> import;
    startHistoryImport(state, dataFolder, import);
    readList(state, shell, dataFolder);
    if (import) state.history = import->finish();
}

bool descriptorFilled() {
    return hostMainWindow() && libraryParent() && moduleInstance();
}

// What the host sees, in this order: the history's data-folder requests, the version request
// and the tree item, the plug-in folder and the list. The history is read beside all of that
// and taken in last, so the start costs what the longer of the two costs.
void initialise(PluginState& state, ShellState& shell) {
    DataFolder dataFolder;
    std::optional<HistoryImport> import;
    startHistoryImport(state, dataFolder, import);
    state.host.version = static_cast<std::int32_t>(askHost(0, kHostGetVersion));
    attempt([&] { addTreeItem(state); });
    readList(state, shell, dataFolder);
    if (import) state.history = import->finish();
    shell.contextMenu.reset(LoadMenuW(moduleInstance(), MAKEINTRESOURCEW(IDM_CONTEXT)));
    installHostWindowProc(hostMainWindow(), state, shell, shell.hostWindow);
    if (shell.contextMenu) SetMenuDefaultItem(GetSubMenu(shell.contextMenu.get(), 1), 0, TRUE);
    startPlayTimers(playTimerProcedures());
}

}  // namespace

int __cdecl pluginInit() noexcept {
    PluginState& state = pluginState();
    // Set first: a host answer during start-up may lead back here (another plug-in's stats
    // query, say), and a second run would add a second tree item and read the list twice.
    if (state.host.initialised) return 0;
    state.host.initialised = true;
    attempt([&] { initialise(state, shellState()); });
    return 0;
}

void prepareForStatsQuery() noexcept {
    PluginState& state = pluginState();
    if (state.host.initialised) return;
    if (descriptorFilled()) {
        pluginInit();
        return;
    }
    // The host has not filled its fields yet: no windows to add a tree item to or to hook.
    // Read what its main window can already tell, and leave the start-up to the host's init.
    if (!hostMainWindow()) return;
    readHistoryAndList(state, shellState());
}

void __cdecl pluginQuit() noexcept {
    PluginState& state = pluginState();
    ShellState& shell = shellState();
    stopPlayTimers();
    cancelPendingNotice();
    removeHostWindowProc(shell.hostWindow);
    closeOptionsDialogs(shell);
    // Like the options dialogs: a view the library left open runs procedures of this DLL,
    // which the host unloads next. Destroying it also lets go of the view list.
    destroyLibraryView(shell);
    shell.list.releaseFont();
    releaseOwnActivationContext();  // no window of ours is left to need it
    // Without a start-up nothing of this run may replace the list; after a first quit the
    // path is gone with the records.
    // An autosave still writing finishes first (on the save's thread): never two writers,
    // and quit's save is last. A merge it read is taken in; quit's own save then writes it.
    if (state.host.initialised) {
        const AutosaveWorker::QuitResult saved = shell.autosave.saveAtQuit(
            state, platformServices(), kQuitWaitMilliseconds, kQuitLockWaitMilliseconds);
        // Only when nothing of the session could be kept anywhere.
        if (!saved.written && !saved.recorded && saved.changes)
            noticeListNotWrittenOnce(std::wstring(saved.path.begin(), saved.path.end()), saved.error);
    } else {
        shell.autosave.collect(state, true);
    }
    // The save released every record: nothing may refer to one any more.
    state.view.viewList.reset();
    state.currentSong = -1;
    // Freed here rather than by a static destructor at unload, when the host may already
    // have torn its windows down; the tree item's menu is then simply not shown.
    shell.contextMenu.reset();
}
