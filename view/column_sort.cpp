#include "view/column_sort.h"

#include <algorithm>

#include "view/column_table.h"
#include "view/ranking.h"
#include "view/search_text.h"

namespace {

template <typename T>
int threeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareTitles(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = asciiLower(a[i]), y = asciiLower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return threeWay(a.size(), b.size());
}

template <typename Compare>
void sortBy(SongList& rows, bool descending, Compare column) {
    SongRecord** first = rows.entries();
    std::sort(first, first + rows.count(), [&](const SongRecord* a, const SongRecord* b) {
        const int c = column(*a, *b);
        if (c != 0) return descending ? c > 0 : c < 0;
        return compareRank(*a, *b) < 0;
    });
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

int compareColumn(const SongRecord& a, const SongRecord& b, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Title: return compareTitles(a.title, b.title);
    case ColumnKind::Size: return threeWay(a.sizeKb, b.sizeKb);
    case ColumnKind::Length: return threeWay(a.songLength, b.songLength);
    case ColumnKind::Created: return threeWay(a.created.value(), b.created.value());
    case ColumnKind::Rating: return threeWay(a.rating, b.rating);
    case ColumnKind::PlayCount: return threeWay(a.playCount, b.playCount);
    case ColumnKind::PlayLength: return threeWay(a.playLength, b.playLength);
    case ColumnKind::LastPlayed: return threeWay(a.lastPlayed.value(), b.lastPlayed.value());
    case ColumnKind::FirstPlayed: return threeWay(a.firstPlayed.value(), b.firstPlayed.value());
    }
    return 0;
}

void sortRows(SongList& rows, const ViewSettings& settings, const ColumnMap& map) {
    if (!rows.entries()) return;
    const std::optional<ColumnOrder> order = columnOrder(settings, map);
    if (!order) {
        rankRows(rows);
        return;
    }
    const ColumnKind kind = order->kind;
    sortBy(rows, order->descending, [kind](const SongRecord& a, const SongRecord& b) { return compareColumn(a, b, kind); });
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
