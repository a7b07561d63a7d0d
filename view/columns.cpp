/*
 * Decides which list columns show, in what order and at what default widths. mapColumns and
 * resetColumnWidths both walk kOptionalColumns and ask isColumnVisible, so for the same settings a
 * position means the same column in the map and in the widths, with Title at 0.
 */
#include "view/columns.h"

bool isColumnVisible(const ViewSettings& settings, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Title: return true;
    case ColumnKind::Size: return settings.showSize;
    case ColumnKind::Length: return settings.showLength;
    case ColumnKind::Created: return settings.showCreated;
    case ColumnKind::Rating: return settings.showRating;
    case ColumnKind::PlayCount: return settings.showPlayCount;
    case ColumnKind::PlayLength: return settings.showPlayLength;
    case ColumnKind::LastPlayed: return settings.showLastPlayed;
    case ColumnKind::FirstPlayed: return settings.showFirstPlayed;
    }
    // Reached by values outside the named kinds, which count as hidden.
    return false;
}

void mapColumns(const ViewSettings& settings, ColumnMap& map) {
    map[0] = ColumnKind::Title;
    std::size_t position = 1;
    for (const ColumnInfo& column : kOptionalColumns) {
        if (isColumnVisible(settings, column.kind)) map[position++] = column.kind;
    }
}

void resetColumnWidths(ViewSettings& settings, std::uint32_t viewClientWidth) {
    settings.widthsDirty = true;
    std::uint32_t others = 0;
    std::size_t position = 1;
    for (const ColumnInfo& column : kOptionalColumns) {
        if (!isColumnVisible(settings, column.kind)) continue;
        settings.widths[position++] = column.defaultWidth;
        others += static_cast<std::uint32_t>(column.defaultWidth);
    }
    // Unsigned arithmetic wraps like the host's; the comparison with 250 is signed, so a
    // narrow view gives Title its minimum rather than a huge width.
    const auto title = static_cast<std::int32_t>(viewClientWidth - others - 20u);
    // With all eight optional columns shown, others is 579: a view 1000 wide leaves Title 401, one
    // 800 wide leaves 201 and so gives 250.
    settings.widths[0] = title < kMinTitleWidth ? kMinTitleWidth : title;
}
