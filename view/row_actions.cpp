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
        // The songs go whole to the undo's batches, whose slot is made before anything changes.
        state.cleared.batches.reserve(state.cleared.batches.size() + 1);
        ClearedBatch batch;
        // The view list borrows the records about to go: it goes first.
        state.view.viewList.reset();
        state.songs.keepOnly(std::move(kept), &batch);  // throws before it changes anything
        state.cleared.batches.push_back(std::move(batch));
    } catch (...) {
        cleared.erase(cleared.begin() + static_cast<std::ptrdiff_t>(clearedBefore), cleared.end());
        throw;
    }
    state.currentSong = state.currentPath ? findSongByPath(state.songs, *state.currentPath) : -1;
    return true;
}

std::int32_t undoLastClear(PluginState& state) {
    if (!state.cleared.canUndo()) return -1;
    // The paths the store holds now, sorted: a song played again since its clear was
    // registered anew, and keeps that record.
    const SongList& stored = state.songs.entries();
    std::vector<std::u16string_view> present;
    present.reserve(static_cast<std::size_t>(stored.count()));
    for (std::int32_t i = 0; i < stored.count(); ++i) present.push_back(stored.get(i)->path);
    std::sort(present.begin(), present.end());
    state.songs.reserve(stored.count() + static_cast<std::int32_t>(state.cleared.batches.back().size()));
    // Room first: nothing below may fail once the store changes.
    std::vector<std::uint64_t> back;
    back.reserve(state.cleared.batches.back().size());

    ClearedBatch batch = std::move(state.cleared.batches.back());
    state.cleared.batches.pop_back();
    std::int32_t restored = 0;
    state.view.viewList.reset();
    for (std::unique_ptr<SongRecord>& record : batch) {
        if (std::binary_search(present.begin(), present.end(), std::u16string_view(record->path))) continue;
        // The file may hold another song in its group by now (an autosave wrote the list
        // without it): the next save writes every key of it.
        record->dirty = 1;
        if (record->iconState == kIconPlaying) record->iconState = restingIcon(*record);
        back.push_back(record->serial);
        state.songs.append(std::move(record));
        ++restored;
    }
    // The clears undone are no clears any more: no merge and no failed quit's record may take
    // these songs out again.
    std::sort(back.begin(), back.end());
    std::vector<ClearedSong>& cleared = state.listFileSync.cleared;
    cleared.erase(std::remove_if(cleared.begin(), cleared.end(),
                                 [&back](const ClearedSong& c) { return std::binary_search(back.begin(), back.end(), c.serial); }),
                  cleared.end());
    state.currentSong = state.currentPath ? findSongByPath(state.songs, *state.currentPath) : -1;
    return restored;
}
