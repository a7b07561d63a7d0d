// What the thread timers run: the tick, the autosave and the registration of a play. The
// player's message loop calls them without context, so they start from the root objects and
// hand on what each step touches.
#include "plugin/plugin_shell_win32.h"

#include <functional>
#include <memory>
#include <utility>

#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "tracking/play_tick.h"
#include "tracking/registration.h"
#include "view/view_rebuild_win32.h"
#include "win32/host_requests_win32.h"
#include "win32/platform_services_win32.h"

namespace {

// A hook for the core: redraws one row of the view's list while it exists.
std::function<void(std::int32_t)> rowRefresher(ShellState& shell) {
    return [&shell](std::int32_t viewRow) { shell.list.refreshRow(viewRow); };
}

std::int32_t requestBasicFileInfo(const std::u16string& path, BasicFileInfo& info) {
    BasicFileInfoRecord record{reinterpret_cast<const wchar_t*>(path.c_str()), 0, 0,
                               reinterpret_cast<wchar_t*>(info.title.data()), kBasicInfoTitleChars};
    const auto result = static_cast<std::int32_t>(
        SendMessageW(hostMainWindow(), kHostMessage, reinterpret_cast<WPARAM>(&record), kHostGetBasicFileInfo));
    info.length = record.length;
    return result;
}

void registerReportedPlay() noexcept {
    try {
        PluginState& state = pluginState();
        ShellState& shell = shellState();
        const RegistrationHooks hooks{requestBasicFileInfo, rowRefresher(shell), [&] { rebuildView(state, shell); }};
        registerPlay(state, platformServices(), hooks);
    } catch (...) {
        // Out of memory: this play goes unregistered, the host goes on.
    }
}

// One autosave job for the worker. Never two writers: a job still running takes this turn
// too. Without a thread to run it, the save is made on this thread after all.
void autosaveNow(PluginState& state, ShellState& shell, const Services& services) {
    if (shell.autosave.busy()) return;
    auto job = std::make_unique<AutosaveJob>();
    if (prepareAutosave(state, services, shell.listStorage, *job) == AutosavePlan::Nothing) return;
    if (!shell.autosave.start(std::move(job), services.ansiToUtf16)) snapshotListFile(state, services, shell.listStorage);
}

// A merge that took songs out of the store (another player cleared them) drops the view
// list that borrowed them: the open view gets its rows again before anything reads them.
void rebuildAfterMerge(PluginState& state, ShellState& shell) {
    if (shell.viewWindow && !state.view.viewList) rebuildView(state, shell);
}

// Takes an ended autosave in. A merge changes the songs under an open view: the selection is
// noted while the rows still hold the songs it was made on, and the view rebuilt after.
// Answers whether the next job should start at once.
bool collectAutosave(PluginState& state, ShellState& shell) {
    if (!shell.autosave.finished()) return false;
    const ViewSelection noted = noteViewSelection(state, shell);
    bool merged = false;
    const bool again = shell.autosave.collect(state, false, &merged);
    if (merged) rebuildView(state, shell, noted);
    return again;
}

void tick() noexcept {
    try {
        PluginState& state = pluginState();
        ShellState& shell = shellState();
        if (collectAutosave(state, shell)) autosaveNow(state, shell, platformServices());
        rebuildAfterMerge(state, shell);
        const bool playing = SendMessageW(hostMainWindow(), kHostMessage, 0, kHostIsPlaying) == 1;
        const TickHooks hooks{[&] { updateStatusLine(state, shell); }, rowRefresher(shell)};
        creditPlayingSecond(state, playing, hooks);
        climbCurrentSong(state, shell);
        flipBlinkPhase(state.view);
    } catch (...) {
    }
}

void autosave() noexcept {
    try {
        PluginState& state = pluginState();
        ShellState& shell = shellState();
        collectAutosave(state, shell);
        autosaveNow(state, shell, platformServices());
        rebuildAfterMerge(state, shell);
    } catch (...) {
    }
}

}  // namespace

const PlayTimerProcedures& playTimerProcedures() {
    static const PlayTimerProcedures procedures{tick, autosave, registerReportedPlay};
    return procedures;
}
