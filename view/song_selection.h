#pragma once
// The view's selection belongs to songs, not to row numbers. The list control only keeps
// selected and focused indices, so whatever rebuilds the rows (a clear, a search, a merge, a
// drop, a climb, a re-sort) first notes which songs the control shows selected and focused,
// and afterwards hands it the rows where those songs stand now.
#include <cstdint>
#include <vector>

#include "model/song_store.h"

// Row states as the list control holds them: selected rows in ascending order, the row with
// the focus (-1 for none).
struct RowStates {
    std::vector<std::int32_t> selected;
    std::int32_t focused = -1;
};

// The songs behind a set of row states, by record serial: a record that left the store
// meanwhile can never match again, even when a new one takes its memory.
struct SongSelection {
    std::vector<std::uint64_t> songs;  // sorted
    std::uint64_t focusedSong = 0;     // 0: none, or it left
    std::int32_t focusedRow = -1;      // where the focus was, for when its song left
};

// The songs at the given rows of the view list (rows outside the list are no song).
SongSelection songsAt(const SongList* rows, const RowStates& states);
// The rows where the noted songs stand in the new view list: every noted song still shown is
// selected and no other row; the focus is on its song, or, when that song is not shown any
// more, on the row now at its place (the last row when the list got shorter), unselected.
RowStates rowsOf(const SongList* rows, const SongSelection& selection);
// After Clear from list: the selected songs are gone and nothing is selected; a focus that
// was on one of them stays at its row.
void forgetSelectedSongs(SongSelection& selection, const RowStates& before);
