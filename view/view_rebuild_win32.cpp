#include "view/view_rebuild_win32.h"

#include <iterator>
#include <vector>
#include <string_view>

#include "res/resource.h"
#include "tracking/play_tick.h"
#include "view/column_sort.h"
#include "view/search_text.h"
#include "view/view_model.h"
#include "view/view_shell_win32.h"

namespace {

const SongList* shownRows(const PluginState& state) {
    return state.view.viewList ? &*state.view.viewList : nullptr;
}

}  // namespace

ViewSelection noteViewSelection(const PluginState& state, const ViewShell& shell, SelectedRowsFrom from) noexcept {
    ViewSelection noted;
    if (!shell.viewWindow) return noted;
    try {
        noted.rows = from == SelectedRowsFrom::List ? shell.list.readRowStates() : shell.list.rowStates();
        noted.songs = songsAt(shownRows(state), noted.rows);
    } catch (...) {
        // Out of memory: nothing noted, so nothing stays selected.
        noted = ViewSelection{};
    }
    return noted;
}

void showRowsKeepingSelection(const PluginState& state, ViewShell& shell, const ViewSelection& noted) noexcept {
    if (!shell.viewWindow) return;
    const SongList* rows = shownRows(state);
    const int count = rows ? rows->count() : 0;
    try {
        shell.list.showRows(count, noted.rows, rowsOf(rows, noted.songs));
    } catch (...) {
        // Out of memory: the rows without a selection rather than a selection on other songs.
        shell.list.showRows(count, noted.rows, RowStates{});
    }
}

void rebuildView(PluginState& state, ViewShell& shell) noexcept {
    if (!shell.viewWindow) return;
    rebuildView(state, shell, noteViewSelection(state, shell));
}

void rebuildView(PluginState& state, ViewShell& shell, const ViewSelection& noted) noexcept {
    HWND view = shell.viewWindow;
    if (!view) return;
    try {
        wchar_t text[kSearchTextLimit + 1] = {};
        const int length = GetDlgItemTextW(view, IDC_SEARCH, text, static_cast<int>(std::size(text)));
        rebuildRows(state, std::u16string_view(reinterpret_cast<const char16_t*>(text), length > 0 ? length : 0));
    } catch (...) {
        // Out of memory: show no rows rather than rows of a list that is gone.
        state.view.viewList.reset();
    }
    showRowsKeepingSelection(state, shell, noted);
    updateStatusLine(state, shell);
}

void updateStatusLine(const PluginState& state, const ViewShell& shell) noexcept {
    HWND view = shell.viewWindow;
    if (!view) return;
    try {
        if (const auto line = statusLine(state)) SetDlgItemTextA(view, IDC_STATUS, line->c_str());
    } catch (...) {
    }
}

void sortViewByHeader(PluginState& state, ViewShell& shell, int position) noexcept {
    if (!shell.viewWindow || !shell.list.window() || !state.view.viewList) return;
    // The selection and the focus belong to songs: they follow them to their new rows.
    const ViewSelection noted = noteViewSelection(state, shell);
    clickColumnHeader(state.settings, position);
    resortRows(state);
    showRowsKeepingSelection(state, shell, noted);
    shell.list.showSortArrow(state);
    updateStatusLine(state, shell);
}

void climbCurrentSong(PluginState& state, ViewShell& shell) noexcept {
    // Sorted by a column, the playing song keeps its row; only its cells change.
    if (columnOrder(state.settings, state.columnMap)) return;
    const SongRecord* current = state.songs.get(state.currentSong);
    if (!shell.viewWindow || !shell.list.window() || !climbDue(state.view, current)) return;
    rebuildView(state, shell);
}
