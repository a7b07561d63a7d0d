#pragma once
// The once-a-second credit of the playing song, and the climb decision of the view.
#include <cstdint>
#include <functional>

#include "model/plugin_state.h"

struct TickHooks {
    // Both do nothing while there is no view.
    std::function<void()> updateStatusLine;
    std::function<void(std::int32_t viewRow)> refreshRow;
};

// While the host plays (hostPlaying: its is-playing request answered 1), credits the current
// song one rating point and one second of play length, adds a second to the total play time,
// sets its icon by the blink phase, then updates the status line and its row. Answers whether
// anything was credited (no current song, or an index naming no record: nothing).
bool creditPlayingSecond(PluginState& state, bool hostPlaying, const TickHooks& hooks);

// The last step of every tick, playing or not.
void flipBlinkPhase(ViewState& view);

// Whether the song at sortPosition has caught up with the one above it: 0 < position < count
// and its raw rating is at least that of the entry above.
bool climbDue(std::int32_t sortPosition, const SongList& viewList);

// The climb test of a tick: a current song (null: none) shown in the view list at its sort
// position, and climbDue there. The shell also checks that the view window exists.
bool climbDue(const ViewState& view, const SongRecord* current);
