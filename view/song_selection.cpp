#include "view/song_selection.h"

#include <algorithm>

SongSelection songsAt(const SongList* rows, const RowStates& states) {
    SongSelection selection;
    selection.focusedRow = states.focused;
    if (!rows) return selection;
    selection.songs.reserve(states.selected.size());
    for (std::int32_t row : states.selected)
        if (const SongRecord* record = rows->get(row)) selection.songs.push_back(record->serial);
    std::sort(selection.songs.begin(), selection.songs.end());
    if (const SongRecord* focused = rows->get(states.focused)) selection.focusedSong = focused->serial;
    return selection;
}

RowStates rowsOf(const SongList* rows, const SongSelection& selection) {
    RowStates states;
    const std::int32_t count = rows ? rows->count() : 0;
    bool focusFound = false;
    if (!selection.songs.empty() || selection.focusedSong) {
        for (std::int32_t row = 0; row < count; ++row) {
            const std::uint64_t serial = rows->get(row)->serial;
            if (std::binary_search(selection.songs.begin(), selection.songs.end(), serial)) states.selected.push_back(row);
            if (serial == selection.focusedSong && selection.focusedSong) {
                states.focused = row;
                focusFound = true;
            }
        }
    }
    if (!focusFound && selection.focusedRow >= 0 && count > 0) states.focused = std::min(selection.focusedRow, count - 1);
    return states;
}

void forgetSelectedSongs(SongSelection& selection, const RowStates& before) {
    selection.songs.clear();
    if (std::binary_search(before.selected.begin(), before.selected.end(), before.focused)) selection.focusedSong = 0;
}
