#pragma once
#include <cstdint>

// The view window's timers (ids on that window). The fill timer is set for 1 ms by whoever
// changed the columns; the view rebuilds the list once they stand.
inline constexpr std::uintptr_t kViewFillTimer = 32;

// Refills the view list from the song store and re-finds the current song; does nothing
// while there is no view window.
void rebuildView() noexcept;
// Writes the status line under the list; does nothing while there is no view.
void updateStatusLine() noexcept;
