#pragma once
// What the rest of the plug-in asks of the open view. Each does nothing without a view.
#include "view/song_selection.h"

struct PluginState;
struct ViewShell;

// The list control's selection and focus with the songs behind them, noted before anything
// changes the rows (or the store the rows borrow from).
struct ViewSelection {
    RowStates rows;      // as the control holds them
    SongSelection songs;  // the songs at those rows
};
// Where the selected rows are taken from: the view's copy of the list's selection while it
// agrees with the list (a rebuild), or the list itself, row by row (an action that removes
// what is selected acts on nothing but what the list shows).
enum class SelectedRowsFrom { Copy, List };
ViewSelection noteViewSelection(const PluginState& state, const ViewShell& shell,
                                SelectedRowsFrom from = SelectedRowsFrom::Copy) noexcept;

// After any rebuild of the rows (a clear, a search, a merge, a drop, a climb, a re-sort):
// hands the list its row count and puts the selection and focus back on the noted songs
// where they stand now.
void showRowsKeepingSelection(const PluginState& state, ViewShell& shell, const ViewSelection& noted) noexcept;

// Refills the view list from the song store by the search text, hands it to the list with
// the selection kept on its songs, writes the status line and re-finds the current song.
void rebuildView(PluginState& state, ViewShell& shell) noexcept;
// The same, for a caller that noted the selection itself before it changed the store.
void rebuildView(PluginState& state, ViewShell& shell, const ViewSelection& noted) noexcept;
// Writes the status line under the list.
void updateStatusLine(const PluginState& state, const ViewShell& shell) noexcept;
// A click on the header of the column at position: the next order of that column (ascending,
// descending, the ranking), the rows sorted again with their selection and focus kept on the
// same songs, the header's arrow and the status line.
void sortViewByHeader(PluginState& state, ViewShell& shell, int position) noexcept;
// When the current song has caught up with the song above it: rebuilds the view, so that it
// moves up; every song keeps its own selection. Not while the view is sorted by a column:
// the playing song then keeps its row.
void climbCurrentSong(PluginState& state, ViewShell& shell) noexcept;
