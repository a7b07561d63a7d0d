#pragma once
// Every key of the list file's section in one table: the settings, the view's visibility and
// width keys, and the names of a song group's keys ("song%d" + suffix) with how a key name
// read from a line is recognised as one. The reader, the writers, the failed quit's record
// and the tests' oracle all take their names from here, so they agree on every one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/view_settings.h"

// The settings a save writes before the song groups, in this order: the sort, the
// visibility keys, the widths (only when changed), then the totals.
inline constexpr std::u16string_view kSortDirectionKey = u"sortdir";
inline constexpr std::u16string_view kSortColumnKey = u"sortcol";
inline constexpr std::u16string_view kPlayTimeKey = u"playtime";
inline constexpr std::u16string_view kPlaysKey = u"plays";
// And after them: the number of groups, then the save time in minutes, last so that a
// change of the save time alone is no change of content.
inline constexpr std::u16string_view kTotalKey = u"total";
inline constexpr std::u16string_view kSavedMinutesKey = u"secs";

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

// One row each, read and written by name.
enum class GroupKey : std::size_t {
    tlen, title, plen, path, hash, rating, old, playcount, playlength, size, songlen,
    fplayh, fplayl, lplayh, lplayl, createdh, createdl,
};
inline constexpr std::size_t kGroupKeyCount = 17;

// Indexed by GroupKey.
inline constexpr std::array<std::u16string_view, kGroupKeyCount> kGroupSuffixes{
    u"tlen",       u"title",   u"plen",    u"path",   u"hash",   u"rating",
    u"old",        u"playcount", u"playlength", u"size", u"songlen", u"fplayh",
    u"fplayl",     u"lplayh",  u"lplayl",  u"createdh", u"createdl"};
static_assert(static_cast<std::size_t>(GroupKey::createdl) + 1 == kGroupKeyCount);

// The order a save sets a group's keys in. A key the file lacks is added at the end of the
// section in this order, so it is part of the file's bytes: rating and countdown always come
// first, the rest only when the song is written in full.
inline constexpr std::array<GroupKey, kGroupKeyCount> kGroupWriteOrder{
    GroupKey::rating,   GroupKey::old,     GroupKey::title,      GroupKey::path,   GroupKey::tlen,
    GroupKey::plen,     GroupKey::hash,    GroupKey::playcount,  GroupKey::playlength,
    GroupKey::size,     GroupKey::songlen, GroupKey::fplayh,     GroupKey::fplayl,
    GroupKey::lplayh,   GroupKey::lplayl,  GroupKey::createdh,   GroupKey::createdl};

constexpr std::uint32_t groupKeyBit(GroupKey key) { return 1u << static_cast<std::size_t>(key); }
inline constexpr std::uint32_t kAllGroupKeys = (1u << kGroupKeyCount) - 1;
inline constexpr std::uint32_t kRatingKeys = groupKeyBit(GroupKey::rating) | groupKeyBit(GroupKey::old);

struct GroupKeyName {
    std::uint32_t group = 0;
    GroupKey key = GroupKey::tlen;
};

// A trimmed key name as a group's key, when a lookup of "song<n><suffix>" would find it: the
// name equals that text without regard to ASCII case, n written in decimal without leading
// zeros and below 2^31.
std::optional<GroupKeyName> parseGroupKeyName(std::u16string_view trimmedName);
