#pragma once
// What the view derives from the store and the window: rebuilt or measured, never saved.
#include <cstdint>
#include <optional>

#include "model/song_store.h"

// Totals over the rows of the last view rebuild.
struct FilterTotals {
    std::int32_t matchCount = 0;
    std::int32_t totalLength = 0;  // seconds
    std::int32_t sizeSumKb = 0;
    double sizeMb = 0.0;
};

struct ViewState {
    // The rows in view order; absent before the first rebuild and without a view. Borrows
    // the store's records: cleared whenever they are released.
    std::optional<SongList> viewList;
    FilterTotals totals;
    std::uint32_t clientWidth = 0;  // of the view window, at its last size message
    std::int32_t blinkPhase = 1;    // +1 shows the playing icon at the next credited second
};
