#pragma once
// How a list file becomes the state: settings, widths, totals and the song groups, aged, from
// any source that answers the platform's reads by name (a setting's value, a group's key).
// The product reads through the one-pass scan (ListFileScan); the tests read a parsed
// document through the same rules and hold the two to each other.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/plugin_state.h"
#include "common/parallel_work.h"
#include "persist/list_file.h"
#include "model/list_file_keys.h"

namespace list_read {

template <class Source>
std::int32_t readSigned(const Source& src, std::u16string_view key, std::int32_t fallback) {
    return static_cast<std::int32_t>(src.settingInt(key, fallback));
}

template <class Source>
std::int32_t readSigned(const Source& src, typename Source::Group g, GroupKey key, std::int32_t fallback) {
    return static_cast<std::int32_t>(src.groupInt(g, key, fallback));
}

// A stored rating decayed, kept inside 0..2^31-1 for hand-edited values: negative text gives
// 0, anything too large the maximum.
template <class Source>
std::int32_t agedRating(const Source& src, typename Source::Group g, double decay) {
    const std::uint32_t bits = src.groupInt(g, GroupKey::rating, 0);
    const std::u16string text = src.groupString(g, GroupKey::rating, 29);
    std::size_t i = 0;
    while (i < text.size() && text[i] <= u' ') ++i;
    if (i < text.size() && text[i] == u'-') return 0;
    const double scaled = std::trunc(static_cast<double>(bits) * decay);
    if (!(scaled >= 0.0)) return 0;
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scaled);
}

inline std::uint64_t minutesOf(FileTime time) { return time.value() / kFileTimeUnitsPerMinute; }

// A group's text value into `out`: through a view where the source gives one, so that a
// string made with room for it takes it without the heap.
template <class Source>
void readText(const Source& src, typename Source::Group g, GroupKey key, std::size_t maxUnits, std::u16string& out) {
    if constexpr (requires { src.groupText(g, key, maxUnits); }) {
        out.assign(src.groupText(g, key, maxUnits));
    } else {
        out = src.groupString(g, key, maxUnits);
    }
}

// Group i into `record`, aged: a record as made, but for what fillGroup sets.
template <class Source>
void fillGroup(const Source& src, std::int32_t i, const Ageing& ageing, SongRecord& r) {
    SongRecord* const record = &r;
    const typename Source::Group g = src.group(static_cast<std::uint32_t>(i));
    record->listFileIndex = i;
    // Stored lengths only bound the text; a negative one reads nothing.
    const std::int32_t tlen = std::max(0, readSigned(src, g, GroupKey::tlen, 0));
    readText(src, g, GroupKey::title, static_cast<std::size_t>(tlen), record->title);
    const std::int32_t plen = std::max(0, readSigned(src, g, GroupKey::plen, 0));
    readText(src, g, GroupKey::path, static_cast<std::size_t>(plen), record->path);
    record->pathHash = src.groupInt(g, GroupKey::hash, 0);
    record->rating = agedRating(src, g, ageing.decayFactor);
    const std::int32_t old = readSigned(src, g, GroupKey::old, 0);
    if (old > 0) {
        record->iconState = kIconNew;
        record->newness = static_cast<std::int32_t>(
            std::trunc(static_cast<double>(old) - ageing.countdownStep * 1000.0));
    } else {
        record->iconState = kIconNormal;
        record->newness = 0;
    }
    record->playCount = readSigned(src, g, GroupKey::playcount, 0);
    record->playLength = readSigned(src, g, GroupKey::playlength, 0);
    record->sizeKb = readSigned(src, g, GroupKey::size, 0);
    record->songLength = readSigned(src, g, GroupKey::songlen, 0);
    record->firstPlayed.high = src.groupInt(g, GroupKey::fplayh, 0);
    record->firstPlayed.low = src.groupInt(g, GroupKey::fplayl, 0);
    record->lastPlayed.high = src.groupInt(g, GroupKey::lplayh, 0);
    record->lastPlayed.low = src.groupInt(g, GroupKey::lplayl, 0);
    record->created.high = src.groupInt(g, GroupKey::createdh, 0);
    record->created.low = src.groupInt(g, GroupKey::createdl, 0);
    record->dirty = 0;
    record->baseRating = record->rating;
    record->basePlayCount = record->playCount;
    record->basePlayLength = record->playLength;
}

// Group i as a new record, aged.
template <class Source>
std::unique_ptr<SongRecord> readGroup(const Source& src, std::int32_t i, const Ageing& ageing) {
    auto record = std::make_unique<SongRecord>();
    fillGroup(src, i, ageing, *record);
    return record;
}

// The records of groups `numbers`, in their order. From a source whose copies each keep their
// own hints (so that each may be read on a thread of its own) and that tells a text's length,
// the records are made here, each title and path with room for its value, and filled in
// ranges on a few cores: the platform's heap serves one thread at a time, and under Wine the
// others queue for it at a cost far above what they would save. `made` (may be null): records
// made already for groups 0, 1, ... in turn, taken for those groups: their serials ascend with
// the groups as those of the records made here after them do.
template <class Source>
std::vector<std::unique_ptr<SongRecord>> readGroups(const Source& src, const std::vector<std::int32_t>& numbers,
                                                    const Ageing& ageing, std::size_t pieces,
                                                    std::vector<std::unique_ptr<SongRecord>>* made = nullptr) {
    std::vector<std::unique_ptr<SongRecord>> records(numbers.size());
    if constexpr (requires { src.groupTextRoom(0u, GroupKey::title); }) {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const auto g = static_cast<std::uint32_t>(numbers[i]);
            if (made && g < made->size() && (*made)[g]) {
                records[i] = std::move((*made)[g]);
                continue;
            }
            records[i] = std::make_unique<SongRecord>();
            records[i]->title.reserve(src.groupTextRoom(g, GroupKey::title));
            records[i]->path.reserve(src.groupTextRoom(g, GroupKey::path));
        }
        if (pieces == 0) pieces = parallelPieces(numbers.size(), 4096);
        runPieces(pieces, [&](std::size_t p) {
            const Source own(src);
            for (std::size_t i = numbers.size() * p / pieces, end = numbers.size() * (p + 1) / pieces; i < end; ++i)
                fillGroup(own, numbers[i], ageing, *records[i]);
        });
        if (made) made->clear();  // those no group took
    } else {
        for (std::size_t i = 0; i < numbers.size(); ++i) records[i] = readGroup(src, numbers[i], ageing);
    }
    return records;
}

// A list without "total" was cut short before the end a save writes (a copy or sync tool
// stopped halfway, a full disk): its groups that are whole, from group 0 up to the first
// one that is not. A group is whole when every key of it has a value and none of them stands
// on the text's last line without a break after it, where the cut may have shortened it.
template <class Source>
std::int32_t wholeGroupsFromFirst(const Source& src) {
    std::optional<std::uint32_t> cut;
    if (const auto name = src.unendedLastKey())
        if (const auto key = parseGroupKeyName(*name)) cut = key->group;
    std::int32_t n = 0;
    while (n < kMaxListFileSongs && !(cut && *cut == static_cast<std::uint32_t>(n)) &&
           src.groupWhole(static_cast<std::uint32_t>(n)))
        ++n;
    return n;
}

// Settings, widths, totals and songs from a list, as loadListFile reads them. Answers whether
// the list is one a save of ours left whole: it has "total" and "secs", which every save
// writes after the songs. `pieces` other than 0 sets how many ranges the records are filled in;
// `made`: records made already (see readGroups).
template <class Source>
bool fillFromList(const Source& doc, PluginState& state, FileTime now, std::size_t pieces = 0,
                  std::vector<std::unique_ptr<SongRecord>>* made = nullptr) {
    ViewSettings& settings = state.settings;
    settings.sortDirection = readSigned(doc, kSortDirectionKey, 0);
    settings.sortColumn = readSigned(doc, kSortColumnKey, 0);
    const ViewSettings defaults;
    for (const ShowKey& show : kShowKeys)
        settings.*show.shown = readSigned(doc, show.key, defaults.*show.shown ? 1 : 0) != 0;
    for (int k = 0; k < kColumnCount; ++k) {
        settings.widths[static_cast<std::size_t>(k)] =
            readSigned(doc, kWidthKeys[static_cast<std::size_t>(k)], kDefaultPositionWidths[static_cast<std::size_t>(k)]);
    }

    const bool counted = doc.settingPresent(kTotalKey);
    const bool dated = doc.settingPresent(kSavedMinutesKey);
    // A cut list lost its save time with its end: aged from 1601, every song it still holds
    // would fall below the survival test and go at the next save. It is taken unaged.
    const Ageing ageing = counted || dated ? computeAgeing(minutesOf(now), doc.settingInt(kSavedMinutesKey, 0)) : Ageing{};

    state.totals.playTime = readSigned(doc, kPlayTimeKey, 0);
    state.totals.plays = readSigned(doc, kPlaysKey, 0);

    const std::int32_t total = counted ? readSigned(doc, kTotalKey, 0) : wholeGroupsFromFirst(doc);
    if (total <= 0) return counted && dated;
    // The first present group from `from` on, or -1. A list we wrote has every group, so
    // probing in order answers at once; only past a run of missing groups longer than fills
    // with zero records does one walk over every key find where the groups go on.
    std::optional<std::vector<std::int32_t>> walked;
    const auto nextPresent = [&](std::int32_t from) -> std::int32_t {
        std::int32_t g = from;
        for (; g < total && g - from <= kMaxFilledGroupGap; ++g)
            if (doc.groupPresent(static_cast<std::uint32_t>(g))) return g;
        if (g >= total) return -1;
        if (!walked) walked = doc.presentGroups(total);
        const auto it = std::lower_bound(walked->begin(), walked->end(), g);
        return it == walked->end() ? -1 : *it;
    };
    // Missing groups between present ones become records of zeros, as a list always had
    // them; a longer run of missing groups (a hand-edited far "total" or group number) is
    // skipped. Such records fail the survival test, so the next save writes the same either way.
    const auto room = static_cast<std::size_t>(std::max(0, kMaxListFileSongs - state.songs.count()));
    std::vector<std::int32_t> numbers;
    std::int32_t next = 0;
    for (std::int32_t p = nextPresent(0); p >= 0 && numbers.size() < room; p = nextPresent(p + 1)) {
        if (p - next > kMaxFilledGroupGap) next = p;
        for (; next <= p && numbers.size() < room; ++next) numbers.push_back(next);
    }
    std::vector<std::unique_ptr<SongRecord>> records = readGroups(doc, numbers, ageing, pieces, made);
    state.songs.reserve(state.songs.count() + static_cast<std::int32_t>(records.size()));
    for (std::unique_ptr<SongRecord>& record : records) state.songs.append(std::move(record));
    return counted && dated;
}

}  // namespace list_read
