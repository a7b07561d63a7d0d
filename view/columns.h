#pragma once
// Which list columns exist, in which order and how wide: the window-free half of the list.
#include <array>
#include <cstdint>

#include "model/view_settings.h"

struct ColumnInfo {
    ColumnKind kind;
    const char16_t* header;
    std::int32_t defaultWidth;  // Title's is computed from the view width
};

// The optional columns in the fixed order they follow Title in.
inline constexpr std::array<ColumnInfo, kColumnCount - 1> kOptionalColumns{{
    {ColumnKind::Rating, u"Rating", 54},
    {ColumnKind::Size, u"Size", 54},
    {ColumnKind::Length, u"Length", 45},
    {ColumnKind::Created, u"Created", 100},
    {ColumnKind::PlayCount, u"Play Count", 62},
    {ColumnKind::PlayLength, u"Play length", 64},
    {ColumnKind::LastPlayed, u"Last played", 100},
    {ColumnKind::FirstPlayed, u"First played", 100},
}};

inline constexpr const char16_t* kTitleHeader = u"Title";
inline constexpr std::int32_t kMinTitleWidth = 250;

bool isColumnVisible(const ViewSettings& settings, ColumnKind kind);

// Title at position 0, then every visible kind; later positions are left alone.
void mapColumns(const ViewSettings& settings, ColumnMap& map);

// Default widths of the visible columns by position, Title taking what the others leave of
// the view's client width (at least 250); sets the widths-dirty flag.
void resetColumnWidths(ViewSettings& settings, std::uint32_t viewClientWidth);
