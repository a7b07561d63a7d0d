#pragma once
// What the rest of the plug-in asks of the open view. Each does nothing without a view.

struct PluginState;
struct ShellState;

// Refills the view list from the song store by the search text, sets the list's row count,
// writes the status line and re-finds the current song.
void rebuildView(PluginState& state, ShellState& shell) noexcept;
// Writes the status line under the list.
void updateStatusLine(const PluginState& state, const ShellState& shell) noexcept;
// When the current song has caught up with the song above it: rebuilds the view, so that it
// moves up, and carries the two rows' selection with the rows, not with the songs.
void climbCurrentSong(PluginState& state, ShellState& shell) noexcept;
