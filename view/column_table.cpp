#include "view/column_table.h"

#include <cstddef>

namespace {

bool isShown(const ViewSettings& settings, const ColumnRow& row) {
    return !row.shown || settings.*row.shown;
}

}  // namespace

const ColumnRow& columnRow(ColumnKind kind) {
    for (const ColumnRow& row : kColumnTable) {
        if (row.kind == kind) return row;
    }
    return kColumnTable[0];  // unreachable for a valid kind: every kind has its row
}

bool isColumnVisible(const ViewSettings& settings, ColumnKind kind) {
    for (const ColumnRow& row : kColumnTable) {
        if (row.kind == kind) return isShown(settings, row);
    }
    return false;
}

void mapColumns(const ViewSettings& settings, ColumnMap& map) {
    std::size_t position = 0;
    for (const ColumnRow& row : kColumnTable) {
        if (isShown(settings, row)) map[position++] = row.kind;
    }
}

void resetColumnWidths(ViewSettings& settings, std::uint32_t viewClientWidth) {
    settings.widthsDirty = true;
    std::uint32_t others = 0;
    std::size_t position = 1;
    for (const ColumnRow& row : kColumnTable) {
        if (!row.shown || !(settings.*row.shown)) continue;  // Title is sized last
        settings.widths[position++] = row.defaultWidth;
        others += static_cast<std::uint32_t>(row.defaultWidth);
    }
    // Unsigned arithmetic wraps like the host's; the comparison with 250 is signed, so a
    // narrow view gives Title its minimum rather than a huge width.
    const auto title = static_cast<std::int32_t>(viewClientWidth - others - 20u);
    settings.widths[0] = title < kMinTitleWidth ? kMinTitleWidth : title;
}
