#pragma once
// The order the view shows its rows in: the ranking, or one column ascending or descending
// (ties always in ranking order). The choice lives in the list file's sortdir and sortcol
// keys, which older builds wrote as 0 and 0: those, and any value this build does not know,
// mean the ranking, and are kept as read so that an older build reading the file again is
// not surprised.
#include <cstdint>
#include <optional>

#include "model/song_store.h"
#include "model/view_settings.h"

inline constexpr std::int32_t kSortRanking = 0;
inline constexpr std::int32_t kSortAscending = 1;
inline constexpr std::int32_t kSortDescending = 2;

struct ColumnOrder {
    std::int32_t position = 0;  // the column position the header shows the arrow on
    ColumnKind kind = ColumnKind::Title;
    bool descending = false;
};

// How many column positions the settings show: Title and every visible optional column.
std::int32_t visibleColumnCount(const ViewSettings& settings);

// The column order the settings name, or nothing for the ranking: a sortdir other than
// ascending or descending, or a sortcol that is no shown column's position.
std::optional<ColumnOrder> columnOrder(const ViewSettings& settings, const ColumnMap& map);

// Sorts rows in the order the settings name (the ranking when they name no column) and
// writes each record's sort position. A column sorts by its values, titles with ASCII letters
// folded to lower case and every other unit by its value, dates and sizes as the unsigned
// and signed numbers they are; songs of the same value keep their ranking order.
void sortRows(SongList& rows, const ViewSettings& settings, const ColumnMap& map);

// A click on the header of the column at position: the first click sorts by it ascending,
// the second reverses it, the third returns to the ranking (sortdir 0, sortcol 0, so that
// type-ahead searches titles again). A position outside the shown columns changes nothing.
void clickColumnHeader(ViewSettings& settings, std::int32_t position);
