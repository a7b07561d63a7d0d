#include "view/row_actions.h"

#include <algorithm>
#include <vector>

namespace {

// The selected state of every row of the view list, asked for before anything else happens.
// Answers false without a view list, or when the rows changed while the list control answered.
bool readSelection(const PluginState& state, const RowSelected& isRowSelected, std::vector<char>& selected) {
    if (!state.view.viewList) return false;
    const std::int32_t rows = state.view.viewList->count();
    selected.assign(static_cast<std::size_t>(rows), 0);
    if (!isRowSelected) return true;
    for (std::int32_t row = 0; row < rows; ++row) selected[static_cast<std::size_t>(row)] = isRowSelected(row);
    return state.view.viewList && state.view.viewList->count() == rows;
}

}  // namespace

const SongList& actionRows(const PluginState& state, bool viewExists) {
    return viewExists && state.view.viewList ? *state.view.viewList : state.songs.entries();
}

void collectSelection(SelectionList& list, const PluginState& state, bool viewExists, bool all,
                      const RowSelected& isRowSelected) {
    list.clear();
    if (!viewExists || !state.view.viewList) all = true;
    std::vector<char> selected;
    if (!all && !readSelection(state, isRowSelected, selected)) return;
    const SongList& rows = actionRows(state, viewExists);
    for (std::int32_t row = 0; row < rows.count(); ++row) {
        if (!all && !selected[static_cast<std::size_t>(row)]) continue;
        if (!list.append(rows.get(row)->path)) return;
    }
}

std::int32_t sendEntries(const SelectionList& list, std::int32_t enqueue, const SendToPlayer& send) {
    if (!send) return 0;
    for (std::int32_t i = 0; i < list.count(); ++i) send(list.entry(i), i == 0 ? enqueue : 1);
    return list.count();
}

std::int32_t sendSelectionToPlayer(const PluginState& state, bool viewExists, std::int32_t enqueue, bool all,
                                   const RowSelected& isRowSelected, const SendToPlayer& send) {
    SelectionList list;
    collectSelection(list, state, viewExists, all, isRowSelected);
    return sendEntries(list, enqueue, send);
}

bool removeSelected(PluginState& state, bool viewExists, const RowSelected& isRowSelected, FileTime clearedAt) {
    if (!viewExists || !state.view.viewList) return false;
    std::vector<char> selected;
    if (!readSelection(state, isRowSelected, selected)) return false;
    const SongList& rows = *state.view.viewList;

    SongList kept;
    kept.reserve(state.songs.count());
    std::size_t clearedCount = 0;
    for (std::int32_t row = 0; row < rows.count(); ++row) {
        if (selected[static_cast<std::size_t>(row)])
            ++clearedCount;
        else
            kept.append(rows.get(row));
    }
    if (clearedCount == 0) return false;
    // The songs the search hides: every stored one that no row shows, in store order. Sorted
    // addresses, not a hash set: no allocation per song.
    std::vector<const SongRecord*> shown(rows.entries(), rows.entries() + rows.count());
    std::sort(shown.begin(), shown.end());
    const SongList& stored = state.songs.entries();
    for (std::int32_t i = 0; i < stored.count(); ++i)
        if (!std::binary_search(shown.begin(), shown.end(), stored.get(i))) kept.append(stored.get(i));

    // Remembered while the records are still there; out of memory here removes nothing and
    // remembers nothing.
    std::vector<ClearedSong>& cleared = state.listFileSync.cleared;
    const std::size_t clearedBefore = cleared.size();
    try {
        cleared.reserve(clearedBefore + clearedCount);
        for (std::int32_t row = 0; row < rows.count(); ++row)
            if (selected[static_cast<std::size_t>(row)]) rememberCleared(state.listFileSync, *rows.get(row), clearedAt);
        // The view list borrows the records about to go: it goes first.
        state.view.viewList.reset();
        state.songs.keepOnly(std::move(kept));  // throws before it changes anything
    } catch (...) {
        cleared.erase(cleared.begin() + static_cast<std::ptrdiff_t>(clearedBefore), cleared.end());
        throw;
    }
    state.currentSong = state.currentPath ? findSongByPath(state.songs, *state.currentPath) : -1;
    return true;
}
