#pragma once
// The list file's keys for the view settings, in one table: each optional column's
// visibility key with its flag, in the order a new file gets them, and the width key of each
// column position. The order is part of the file's bytes: a key the file lacks is added at
// the end of the section in this order.
#include <array>
#include <cstddef>
#include <string_view>

#include "model/view_settings.h"

struct ShowKey {
    ColumnKind kind;
    bool ViewSettings::*shown;
    std::u16string_view key;
};

inline constexpr std::array<ShowKey, kColumnCount - 1> kShowKeys{{
    {ColumnKind::Size, &ViewSettings::showSize, u"showsize"},
    {ColumnKind::Length, &ViewSettings::showLength, u"showlength"},
    {ColumnKind::Created, &ViewSettings::showCreated, u"showcreated"},
    {ColumnKind::LastPlayed, &ViewSettings::showLastPlayed, u"showlastp"},
    {ColumnKind::FirstPlayed, &ViewSettings::showFirstPlayed, u"showfirstp"},
    {ColumnKind::PlayLength, &ViewSettings::showPlayLength, u"showplaylength"},
    {ColumnKind::PlayCount, &ViewSettings::showPlayCount, u"showplaycount"},
    {ColumnKind::Rating, &ViewSettings::showRating, u"showrating"},
}};

// The column widths by position.
inline constexpr std::array<std::u16string_view, kColumnCount> kWidthKeys{
    u"cwids0", u"cwids1", u"cwids2", u"cwids3", u"cwids4", u"cwids5", u"cwids6", u"cwids7", u"cwids8"};

// The visibility flag of a column; null for Title, which is always shown.
constexpr bool ViewSettings::*shownFlag(ColumnKind kind) {
    for (const ShowKey& show : kShowKeys)
        if (show.kind == kind) return show.shown;
    return nullptr;
}

// Every column but Title has one row, and no two rows share a flag or a key.
constexpr bool everyOptionalColumnOnce() {
    for (std::size_t i = 0; i < kShowKeys.size(); ++i) {
        if (kShowKeys[i].kind == ColumnKind::Title || !kShowKeys[i].shown || kShowKeys[i].key.empty()) return false;
        for (std::size_t j = i + 1; j < kShowKeys.size(); ++j) {
            if (kShowKeys[i].kind == kShowKeys[j].kind || kShowKeys[i].shown == kShowKeys[j].shown ||
                kShowKeys[i].key == kShowKeys[j].key)
                return false;
        }
    }
    return true;
}
static_assert(everyOptionalColumnOnce());
