#pragma once
// The statistics other plug-ins read through the exported table, and the rewrite of stored
// paths they ask for after moving files.
#include <cstddef>
#include <cstdint>

#include "model/history_table.h"
#include "model/song_store.h"

// Filled for the caller; its layout is the one other plug-ins compile against.
struct SongStats {
    std::int32_t playCount;
    std::int32_t rating;
    std::int32_t playLength;  // seconds
    std::uint32_t lastPlayLow;
    std::uint32_t lastPlayHigh;
    std::uint32_t firstPlayLow;
    std::uint32_t firstPlayHigh;
};
static_assert(offsetof(SongStats, playCount) == 0);
static_assert(offsetof(SongStats, rating) == 4);
static_assert(offsetof(SongStats, playLength) == 8);
static_assert(offsetof(SongStats, lastPlayLow) == 12);
static_assert(offsetof(SongStats, lastPlayHigh) == 16);
static_assert(offsetof(SongStats, firstPlayLow) == 20);
static_assert(offsetof(SongStats, firstPlayHigh) == 24);
static_assert(sizeof(SongStats) == 28);

// Path rewrite modes: what follows the replacement, and whether the call stops after the
// first rewritten record.
inline constexpr std::int32_t kRewriteWhole = -5;       // replacement only; stop
inline constexpr std::int32_t kRewriteKeepFile = -6;    // + file part; every record
inline constexpr std::int32_t kRewriteKeepFolder = 1;   // + last folder + file part; every record
// Any other mode: + last folder; stop.

// Fills out from the song store's record for path, else from the imported history, and
// answers true; answers false, out untouched, when neither holds the path or either pointer
// is null. path is NUL-terminated. The caller runs the initialisation first when needed.
bool queryStats(const SongStore& songs, const HistoryTable& history, const char16_t* path,
                SongStats* out);

// Rewrites the stored paths that contain searchText (see the mode constants). Rewritten
// records get the new path's hash and are marked dirty. A null text does nothing.
void rewriteStoredPaths(SongStore& songs, const char16_t* searchText,
                        const char16_t* replacement, std::int32_t mode);
