#pragma once
// Songs taken out by "Clear from list", kept whole (ratings, counts, dates, the list file's
// bookkeeping and their serial) until the player quits, so that an undo can bring them back
// as they were. The last clear is the last batch.
#include <memory>
#include <vector>

#include "model/song_store.h"

using ClearedBatch = std::vector<std::unique_ptr<SongRecord>>;

struct ClearedSongs {
    std::vector<ClearedBatch> batches;
    bool canUndo() const { return !batches.empty(); }
};
