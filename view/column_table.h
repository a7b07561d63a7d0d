#pragma once
// The list's columns: one row per kind holds every fact about it, and everything that shows,
// stores or ticks a column loops over these rows. A new per-column fact is a new field here.
#include <array>
#include <cstddef>
#include <cstdint>

#include "model/view_settings.h"
#include "model/list_file_keys.h"
#include "res/resource.h"
#include "view/cell_text.h"

struct ColumnRow {
    ColumnKind kind;
    const char16_t* header;
    std::int32_t defaultWidth;   // Title's is computed from the view width
    bool ViewSettings::*shown;   // null for Title, which is always shown
    int checkBoxId;              // the options dialog's box; 0 for Title
    CellTextFunction cellText;       // what a row shows in this column
    CellTextFunction typeAheadText;  // what the list's type-ahead search compares
};

// Title first, then the optional columns in the fixed order they follow it in. Each column's
// visibility flag is the one the list file's key table pairs with its kind.
inline constexpr std::array<ColumnRow, kColumnCount> kColumnTable{{
    {ColumnKind::Title, u"Title", 300, nullptr, 0, titleText, titleText},
    {ColumnKind::Rating, u"Rating", 54, shownFlag(ColumnKind::Rating), IDC_SHOW_RATING, ratingText, noText},
    {ColumnKind::Size, u"Size", 54, shownFlag(ColumnKind::Size), IDC_SHOW_SIZE, sizeText, noText},
    {ColumnKind::Length, u"Length", 45, shownFlag(ColumnKind::Length), IDC_SHOW_LENGTH, lengthCellText,
     lengthSearchText},
    {ColumnKind::Created, u"Created", 100, shownFlag(ColumnKind::Created), IDC_SHOW_CREATED, createdText, noText},
    {ColumnKind::PlayCount, u"Play Count", 62, shownFlag(ColumnKind::PlayCount), IDC_SHOW_PLAY_COUNT, playCountText,
     noText},
    {ColumnKind::PlayLength, u"Play length", 64, shownFlag(ColumnKind::PlayLength), IDC_SHOW_PLAY_LENGTH,
     playLengthText, noText},
    {ColumnKind::LastPlayed, u"Last played", 100, shownFlag(ColumnKind::LastPlayed), IDC_SHOW_LAST_PLAYED,
     lastPlayedText, noText},
    {ColumnKind::FirstPlayed, u"First played", 100, shownFlag(ColumnKind::FirstPlayed), IDC_SHOW_FIRST_PLAYED,
     firstPlayedText, noText},
}};

// Title leads, and each kind has exactly one row.
constexpr bool everyKindOnce() {
    if (kColumnTable[0].kind != ColumnKind::Title || kColumnTable[0].shown) return false;
    for (int kind = 0; kind < kColumnCount; ++kind) {
        int rows = 0;
        for (const ColumnRow& row : kColumnTable) rows += static_cast<int>(row.kind) == kind ? 1 : 0;
        if (rows != 1) return false;
    }
    for (std::size_t i = 1; i < kColumnTable.size(); ++i) {
        if (!kColumnTable[i].shown || !kColumnTable[i].checkBoxId) return false;
    }
    for (const ColumnRow& row : kColumnTable) {
        if (!row.cellText || !row.typeAheadText) return false;
    }
    return true;
}
static_assert(everyKindOnce());

inline constexpr std::int32_t kMinTitleWidth = 250;

// Whether the value names one of the nine kinds (a column map read from elsewhere may not).
constexpr bool isColumnKind(ColumnKind kind) {
    return static_cast<int>(kind) >= 0 && static_cast<int>(kind) < kColumnCount;
}

// The row of a kind; every kind has one.
const ColumnRow& columnRow(ColumnKind kind);

bool isColumnVisible(const ViewSettings& settings, ColumnKind kind);

// Title at position 0, then every visible kind; later positions are left alone.
void mapColumns(const ViewSettings& settings, ColumnMap& map);

// Default widths of the visible columns by position, Title taking what the others leave of
// the view's client width (at least 250); sets the widths-dirty flag.
void resetColumnWidths(ViewSettings& settings, std::uint32_t viewClientWidth);
