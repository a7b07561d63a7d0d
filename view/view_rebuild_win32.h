#pragma once

// Refills the view list from the song store and re-finds the current song; does nothing
// while there is no view window.
void rebuildView() noexcept;
// Writes the status line under the list; does nothing while there is no view.
void updateStatusLine() noexcept;
