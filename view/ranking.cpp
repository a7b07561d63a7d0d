#include "view/ranking.h"

#include <algorithm>

namespace {
std::int32_t rankingRating(const SongRecord& r) { return r.rating < 0 ? 0 : r.rating; }
}  // namespace

int compareRank(const SongRecord& a, const SongRecord& b) {
    const std::int32_t ra = rankingRating(a);
    const std::int32_t rb = rankingRating(b);
    if (ra != rb) return ra > rb ? -1 : 1;
    const std::uint64_t ta = a.lastPlayed.value();
    const std::uint64_t tb = b.lastPlayed.value();
    if (ta != tb) return ta > tb ? -1 : 1;
    return 0;
}

void rankRows(SongList& rows) {
    SongRecord** first = rows.entries();
    const std::int32_t count = rows.count();
    if (!first) return;
    std::sort(first, first + count, [](const SongRecord* a, const SongRecord* b) { return compareRank(*a, *b) < 0; });
    for (std::int32_t i = 0; i < count; ++i) first[i]->sortPosition = i;
}
