#pragma once
// What the user does with the view's rows, without the windows: collecting the selected
// songs' paths, the order and flags in which they go to the player, and "Clear from list".
// The shell supplies the list control's answers and the requests to the host.
#include <cstdint>
#include <functional>

#include "model/plugin_state.h"
#include "view/selection_list.h"

// Whether row i of the list control is selected.
using RowSelected = std::function<bool(std::int32_t row)>;
// Hands one entry (its names ended by an empty name) to the player: enqueue 0 plays it anew,
// 1 appends it.
using SendToPlayer = std::function<void(const char16_t* names, std::int32_t enqueue)>;

// The rows an action works on: the view list while there is a view with one, else the song
// store.
const SongList& actionRows(const PluginState& state, bool viewExists);

// Empties list, then fills it with the paths of the rows taken, first to last: every row when
// all is set or there is no view window or no view list (then the store's songs), else the
// selected ones. Collection stops at the first entry the list cannot take and keeps those
// before it. The selection is read in full before any path is copied, so an answer that
// changes the rows cannot leave the walk on a list that went away.
void collectSelection(SelectionList& list, const PluginState& state, bool viewExists, bool all,
                      const RowSelected& isRowSelected);

// Sends every entry in order; the first goes with the given flag, every later one with 1, so
// Play starts the first song and appends the others. Answers how many were sent.
std::int32_t sendEntries(const SelectionList& list, std::int32_t enqueue, const SendToPlayer& send);

// collectSelection, then sendEntries.
std::int32_t sendSelectionToPlayer(const PluginState& state, bool viewExists, std::int32_t enqueue, bool all,
                                   const RowSelected& isRowSelected, const SendToPlayer& send);

// "Clear from list": only with a view window and a view list, and only when a row is
// selected. The selected rows' songs are destroyed; the store then holds the other shown
// songs in the view's order, followed by the songs the search hides, in their previous
// order. The view list is discarded and the current song found again by its path (a cleared
// current song leaves none). Answers whether anything was removed; the caller then rebuilds
// the view. Out of memory before the store changes: nothing is removed. Each cleared song is
// remembered with `clearedAt` (local time), so that a merge with a list another player wrote
// back does not bring it again; the songs removed are kept whole as the last batch of
// state.cleared, for undoLastClear.
bool removeSelected(PluginState& state, bool viewExists, const RowSelected& isRowSelected, FileTime clearedAt);

// Undo of the last "Clear from list": its songs come back into the store with everything
// they had (and their serial, by which the list file's bookkeeping knows them), each marked
// for a whole write at the next save; a song whose path the store holds again (played since
// and registered anew) keeps its new record and is not brought back twice. The clears of the
// songs that came back are forgotten by the list file's bookkeeping. The view list is
// discarded and the current song found again; the caller rebuilds the view. Answers how many
// songs came back, or -1 when there was nothing to undo (nothing changes then).
std::int32_t undoLastClear(PluginState& state);
