#pragma once
// The names of a song group's keys in the list file ("song%d" + suffix), and how a key name
// read from a line is recognised as one: shared by the document-based reader and writer and
// by the one-pass scan and writer, which must agree on every name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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
