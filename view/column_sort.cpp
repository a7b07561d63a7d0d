#include "view/column_sort.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "view/column_table.h"
#include "view/ranking.h"
#include "view/search_text.h"

namespace {

// A number whose unsigned order is the value's own order.
std::uint64_t orderKey(std::int32_t value) { return static_cast<std::uint32_t>(value) ^ 0x80000000u; }

std::uint64_t numericKey(const SongRecord& r, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Size: return orderKey(r.sizeKb);
    case ColumnKind::Length: return orderKey(r.songLength);
    case ColumnKind::Created: return r.created.value();
    case ColumnKind::Rating: return orderKey(r.rating);
    case ColumnKind::PlayCount: return orderKey(r.playCount);
    case ColumnKind::PlayLength: return orderKey(r.playLength);
    case ColumnKind::LastPlayed: return r.lastPlayed.value();
    case ColumnKind::FirstPlayed: return r.firstPlayed.value();
    case ColumnKind::Title: break;
    }
    return 0;
}

// The sort works on a compact copy of what it compares, in one array (and, for titles, one
// block of folded text), not on the records across the heap: at tens of thousands of songs
// the walks to each record cost more than the comparisons. Ties go by the ranking: the
// rating (negatives as 0), then the later play.
struct Keyed {
    std::uint64_t key;   // the value, or for titles the first units that differ among them
    std::uint64_t lastPlayed;
    std::int32_t rating;
    std::uint32_t row;   // where a title lies in the block
    SongRecord* record;
};

Keyed keyedRow(std::uint64_t key, std::size_t row, SongRecord* record) {
    return {key, record->lastPlayed.value(), record->rating < 0 ? 0 : record->rating, static_cast<std::uint32_t>(row), record};
}

// Ranking order between two songs of the same value.
bool ranksFirst(const Keyed& a, const Keyed& b) {
    if (a.rating != b.rating) return a.rating > b.rating;
    return a.lastPlayed > b.lastPlayed;
}

void sortByColumn(SongList& rows, ColumnKind kind, bool descending) {
    SongRecord** first = rows.entries();
    const auto count = static_cast<std::size_t>(rows.count());
    std::vector<Keyed> keyed(count);
    std::u16string folded;
    if (kind == ColumnKind::Title) {
        std::size_t units = 0;
        for (std::size_t i = 0; i < count; ++i) units += first[i]->title.size();
        folded.reserve(units);
        std::vector<std::uint32_t> at(count), length(count);
        for (std::size_t i = 0; i < count; ++i) {
            at[i] = static_cast<std::uint32_t>(folded.size());
            length[i] = static_cast<std::uint32_t>(first[i]->title.size());
            folded += first[i]->title;
        }
        for (char16_t& unit : folded) unit = asciiLower(unit);
        const std::u16string_view text(folded);
        const auto titleOf = [&](std::size_t i) { return text.substr(at[i], length[i]); };
        // What every title starts with adds nothing to an order: the four units after it,
        // as one number, decide most comparisons before any text is walked.
        std::size_t common = count > 0 ? titleOf(0).size() : 0;
        for (std::size_t i = 1; i < count && common > 0; ++i) {
            const std::u16string_view t = titleOf(i);
            std::size_t n = 0;
            while (n < common && n < t.size() && t[n] == text[at[0] + n]) ++n;
            common = n;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::u16string_view t = titleOf(i).substr(common);
            std::uint64_t prefix = 0;
            for (std::size_t u = 0; u < 4; ++u) prefix = (prefix << 16) | (u < t.size() ? t[u] : 0);
            keyed[i] = keyedRow(prefix, i, first[i]);
        }
        std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            int c = a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
            if (c == 0) c = titleOf(a.row).substr(common).compare(titleOf(b.row).substr(common));
            if (c != 0) return descending ? c > 0 : c < 0;
            return ranksFirst(a, b);
        });
    } else {
        for (std::size_t i = 0; i < count; ++i) keyed[i] = keyedRow(numericKey(*first[i], kind), i, first[i]);
        std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
            if (a.key != b.key) return descending ? a.key > b.key : a.key < b.key;
            return ranksFirst(a, b);
        });
    }
    for (std::size_t i = 0; i < count; ++i) first[i] = keyed[i].record;
}

}  // namespace

std::int32_t visibleColumnCount(const ViewSettings& settings) {
    std::int32_t count = 0;
    for (const ColumnRow& row : kColumnTable) count += isColumnVisible(settings, row.kind) ? 1 : 0;
    return count;
}

std::optional<ColumnOrder> columnOrder(const ViewSettings& settings, const ColumnMap& map) {
    const std::int32_t direction = settings.sortDirection;
    if (direction != kSortAscending && direction != kSortDescending) return std::nullopt;
    const std::int32_t position = settings.sortColumn;
    if (position < 0 || position >= visibleColumnCount(settings)) return std::nullopt;
    const ColumnKind kind = map[static_cast<std::size_t>(position)];
    if (!isColumnKind(kind)) return std::nullopt;
    return ColumnOrder{position, kind, direction == kSortDescending};
}

void sortRows(SongList& rows, const ViewSettings& settings, const ColumnMap& map) {
    if (!rows.entries()) return;
    const std::optional<ColumnOrder> order = columnOrder(settings, map);
    if (!order) {
        rankRows(rows);
        return;
    }
    sortByColumn(rows, order->kind, order->descending);
    SongRecord** first = rows.entries();
    for (std::int32_t i = 0; i < rows.count(); ++i) first[i]->sortPosition = i;
}

void clickColumnHeader(ViewSettings& settings, std::int32_t position) {
    if (position < 0 || position >= visibleColumnCount(settings)) return;
    const bool sameColumn = settings.sortColumn == position;
    if (sameColumn && settings.sortDirection == kSortAscending) {
        settings.sortDirection = kSortDescending;
    } else if (sameColumn && settings.sortDirection == kSortDescending) {
        settings.sortDirection = kSortRanking;
        settings.sortColumn = 0;
    } else {
        settings.sortDirection = kSortAscending;
        settings.sortColumn = position;
    }
}
