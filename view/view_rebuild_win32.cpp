#include "view/view_rebuild_win32.h"

#include <iterator>
#include <string_view>

#include "plugin/plugin_shell_win32.h"
#include "res/resource.h"
#include "tracking/play_tick.h"
#include "view/search_text.h"
#include "view/view_model.h"

void rebuildView(PluginState& state, ShellState& shell) noexcept {
    HWND view = shell.viewWindow;
    if (!view) return;
    try {
        wchar_t text[kSearchTextLimit + 1] = {};
        const int length = GetDlgItemTextW(view, IDC_SEARCH, text, static_cast<int>(std::size(text)));
        rebuildRows(state, std::u16string_view(reinterpret_cast<const char16_t*>(text), length > 0 ? length : 0));
    } catch (...) {
        // Out of memory: show no rows rather than rows of a list that is gone.
        state.view.viewList.reset();
        shell.list.setRowCount(0);
        return;
    }
    shell.list.setRowCount(state.view.viewList->count());
    updateStatusLine(state, shell);
}

void updateStatusLine(const PluginState& state, const ShellState& shell) noexcept {
    HWND view = shell.viewWindow;
    if (!view) return;
    try {
        if (const auto line = statusLine(state)) SetDlgItemTextA(view, IDC_STATUS, line->c_str());
    } catch (...) {
    }
}

void climbCurrentSong(PluginState& state, ShellState& shell) noexcept {
    const SongRecord* current = state.songs.get(state.currentSong);
    if (!shell.viewWindow || !shell.list.window() || !climbDue(state.view, current)) return;
    const int c = current->sortPosition;
    const bool wasSelected = shell.list.isRowSelected(c);
    const bool aboveWasSelected = shell.list.isRowSelected(c - 1);
    rebuildView(state, shell);
    shell.list.setRowSelected(c, aboveWasSelected);
    // The rebuild found the current song again by its path; a song not yet registered is none.
    if ((current = state.songs.get(state.currentSong))) shell.list.setRowSelected(current->sortPosition, wasSelected);
}
