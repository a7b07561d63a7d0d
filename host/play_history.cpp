/*
 * Keeps the table in memory as a vector of rows: load fills it from a file pair, recordStart
 * changes or appends one row, and encode turns the rows back into bytes. A file is looked up by a
 * linear search for its exact path, and rows without a filename never match.
 */
#include "host/play_history.h"

#include <algorithm>
#include <limits>

bool PlayHistory::load(std::string dataBytes, std::string_view indexBytes) {
    std::vector<RecentRow> rows;
    if (!readRecentTable(std::move(dataBytes), indexBytes, rows)) {
        tableRows.clear();
        return false;
    }
    tableRows = std::move(rows);
    return true;
}

const RecentRow* PlayHistory::find(std::u16string_view path) const {
    for (const RecentRow& row : tableRows)
        if (row.filename && *row.filename == path) return &row;
    return nullptr;
}

void PlayHistory::recordStart(std::u16string_view path, std::int32_t lengthSeconds, std::int64_t unixSeconds) {
    auto it = std::find_if(tableRows.begin(), tableRows.end(),
                           [&](const RecentRow& row) { return row.filename && *row.filename == path; });
    if (it == tableRows.end()) {
        tableRows.push_back(RecentRow{std::u16string(path), 0, 0, 0});
        it = tableRows.end() - 1;
    }
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t count = it->playCount.value_or(0);
    // A missing or negative count starts over at 1, and a full one stays at the maximum instead of
    // overflowing: absent gives 1, 7 gives 8.
    it->playCount = count < 0 ? 1 : count == kMax ? kMax : count + 1;
    it->length = std::max(lengthSeconds, 0);
    // The field is 32 bits of seconds since 1970: a clock past 2038 stays at the last one.
    it->lastPlay = static_cast<std::int32_t>(std::clamp<std::int64_t>(unixSeconds, 0, kMax));
}

bool PlayHistory::encode(std::string& dataBytes, std::string& indexBytes) const {
    return writeRecentTable(tableRows, dataBytes, indexBytes);
}
