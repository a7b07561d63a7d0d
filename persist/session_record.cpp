/*
 * Keeps what a run changed since it read its list as a small text of its own, in the list's
 * format, and adds that text to a list state later. On the way out, songs that differ from their
 * base values are copied and their rating, play count and play length turned into differences, as
 * are the totals; settings go in as they stand. On the way back, parseSessionRecord accepts only a
 * complete record made for the given list path, and addSessionRecord reads its songs into a
 * temporary state and merges them. The merge takes clears before songs, because removing records
 * shifts the positions the songs are matched to.
 */
#include "persist/session_record.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "model/list_file_keys.h"
#include "persist/ini_rules.h"
#include "persist/list_file.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"

namespace {

constexpr std::u16string_view kSection = kListSection;

// Digits come out lowest first, so each goes in at the front; the loop body runs once even for 0,
// which gives "0" and not an empty text.
std::u16string decimal(std::uint64_t value) {
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return out;
}

std::u16string decimal(std::int32_t value) {
    if (value >= 0) return decimal(static_cast<std::uint64_t>(value));
    // Widened before the sign is turned: -2147483648 has no positive counterpart in 32 bits.
    return u"-" + decimal(static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)));
}

// Stricter than the list's own number reading: a missing or empty text, a sign, a space or any
// other non-digit gives no value at all, so that callers can tell "absent" from 0. Twenty digits
// are the length of the largest 64-bit number.
std::optional<std::uint64_t> parseDecimal(std::optional<std::u16string_view> text) {
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : *text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return value;
}

// Adds in 64 bits and holds the result at the 32-bit limits: 2147483647 + 1 stays 2147483647 and
// does not turn negative.
std::int32_t addClamped(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Whether a song goes into the record. A negative index marks one that did not come from the list
// file; the base values are those the song had, already aged, when it was read, so ageing alone
// does not count as a change.
bool touched(const SongRecord& r) {
    return r.listFileIndex < 0 || r.dirty == 1 || r.rating != r.baseRating || r.playCount != r.basePlayCount ||
           r.playLength != r.basePlayLength;
}

using Settings = std::vector<std::pair<std::u16string_view, std::u16string>>;

// The view settings' keys, as the list has them.
void putSettings(Settings& out, const ViewSettings& s) {
    out.emplace_back(kSortDirectionKey, decimal(s.sortDirection));
    out.emplace_back(kSortColumnKey, decimal(s.sortColumn));
    for (const ShowKey& show : kShowKeys) out.emplace_back(show.key, s.*show.shown ? u"1" : u"0");
    for (std::size_t k = 0; k < static_cast<std::size_t>(kColumnCount); ++k)
        out.emplace_back(kWidthKeys[k], decimal(s.widths[k]));
}

// The names of the keys a record gives its clears: "cleared<n>path" and "cleared<n>at".
std::u16string clearedName(std::uint64_t n, std::u16string_view what) {
    // For n = 3 and "path" this gives "cleared3path". Writer and reader both build their names
    // here, so the two cannot drift apart.
    return u"cleared" + decimal(n) + std::u16string(what);
}

// The names a record holds besides the list's own settings.
constexpr std::u16string_view kRecordNames[] = {u"list",     u"basesize", u"basewrite", u"basevolume",
                                                u"baseid",   u"save",     u"savesize",  u"savewrite",
                                                u"savevolume", u"saveid",  u"cleared"};

// A file's identity as four keys "<prefix>size", "<prefix>write", "<prefix>volume", "<prefix>id".
void putStamp(Settings& out, std::vector<std::u16string>& names, std::u16string_view prefix, const FileStamp& stamp) {
    const std::pair<std::u16string_view, std::uint64_t> parts[] = {
        {u"size", stamp.size}, {u"write", stamp.lastWrite}, {u"volume", stamp.volume}, {u"id", stamp.fileId}};
    for (const auto& [what, value] : parts) {
        // `out` holds only a view of the name, so `names` must have room beforehand: a short
        // string keeps its characters inside itself, and a vector that grew would move them from
        // under the view. Each stamp takes four places.
        names.push_back(std::u16string(prefix) + std::u16string(what));
        out.emplace_back(names.back(), decimal(value));
    }
}

// All four parts or nothing: a stamp with one key missing or unreadable, or a volume beyond 32
// bits, is no stamp, so that a half-known identity is never compared as a full one.
std::optional<FileStamp> readStamp(const ListFileScan& scan, std::u16string_view prefix) {
    const auto part = [&](std::u16string_view what) {
        return parseDecimal(scan.setting(std::u16string(prefix) + std::u16string(what)));
    };
    const auto size = part(u"size"), write = part(u"write"), volume = part(u"volume"), id = part(u"id");
    if (!size || !write || !volume || !id || *volume > 0xFFFFFFFFu) return std::nullopt;
    return FileStamp{true, *size, *write, static_cast<std::uint32_t>(*volume), *id};
}

}  // namespace

// Gives the same answer as `changes` of sessionRecordBytes without building the text, and stops at
// the first touched song. Changed settings or clears alone do not make it true.
bool sessionHasChanges(const PluginState& state) {
    const ListFileSync& sync = state.listFileSync;
    if (state.totals.plays != sync.base.plays || state.totals.playTime != sync.base.playTime) return true;
    for (std::int32_t n = 0; n < state.songs.count(); ++n)
        if (touched(*state.songs.get(n))) return true;
    return false;
}

std::string sessionRecordBytes(const PluginState& state, FileTime now, const std::u16string& save,
                               const std::optional<FileStamp>& saveStamp, bool* changes) {
    // Written as a save writes a list onto no file: the section, the head's keys, every key
    // of each song, the tail's keys, in that order.
    ListFileWrites writes;
    writes.section = kSection;
    const ListFileSync& sync = state.listFileSync;
    std::vector<std::u16string> stampNames;
    stampNames.reserve(8);  // the head's views point into these
    writes.head.emplace_back(u"list", state.listFilePath ? *state.listFilePath : std::u16string());
    // The base stamp is written only if the list was read from a file that existed; without it the
    // reader gets an empty `base`.
    if (sync.read && sync.stamp && sync.stamp->exists) putStamp(writes.head, stampNames, u"base", *sync.stamp);
    if (!save.empty()) {
        writes.head.emplace_back(u"save", save);
        if (saveStamp && saveStamp->exists) putStamp(writes.head, stampNames, u"save", *saveStamp);
    }
    putSettings(writes.head, state.settings);
    writes.head.emplace_back(kPlayTimeKey, decimal(addClamped(state.totals.playTime, -sync.base.playTime)));
    writes.head.emplace_back(kPlaysKey, decimal(addClamped(state.totals.plays, -sync.base.plays)));
    std::vector<SongRecord> added;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        if (!touched(r)) continue;
        // A copy, so the running state keeps its full values. A song read with 5 plays that now
        // has 8 is written with 3; title, times, size and song length stay whole.
        SongRecord& a = added.emplace_back(r);
        a.rating = addClamped(r.rating, -r.baseRating);
        a.playCount = addClamped(r.playCount, -r.basePlayCount);
        a.playLength = addClamped(r.playLength, -r.basePlayLength);
    }
    if (changes)
        *changes = !added.empty() || state.totals.plays != sync.base.plays || state.totals.playTime != sync.base.playTime;
    // Pointers into `added` are taken only now that it has stopped growing; taken in the loop
    // above, they would dangle at its next reallocation.
    for (const SongRecord& a : added) writes.groups.push_back({&a, true});
    // Counts the songs in this record, not those of the list; it is written even when 0, since the
    // reader refuses a record without it.
    writes.tail.emplace_back(kTotalKey, decimal(static_cast<std::uint64_t>(added.size())));
    // What the run cleared from the list, so that the list it is added to loses it too.
    std::vector<std::u16string> names;
    // Two names for each clear, reserved at once because the tail holds views into them.
    names.reserve(sync.cleared.size() * 2);
    for (std::size_t c = 0; c < sync.cleared.size(); ++c) {
        names.push_back(clearedName(c, u"path"));
        writes.tail.emplace_back(names.back(), sync.cleared[c].path);
        names.push_back(clearedName(c, u"at"));
        writes.tail.emplace_back(names.back(), decimal(sync.cleared[c].at.value()));
    }
    writes.tail.emplace_back(u"cleared", decimal(static_cast<std::uint64_t>(sync.cleared.size())));
    writes.tail.emplace_back(
        kSavedMinutesKey, decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(now.value() / kFileTimeUnitsPerMinute))));
    std::string bytes;
    const std::function<bool(std::string_view)> sink = [&](std::string_view piece) {
        bytes.append(piece);
        return true;
    };
    // Written onto no file: the one writer with no text to walk.
    ListTextWriter writer(writes, &sink, 1u << 16);
    writer.finish();
    return bytes;
}

std::optional<SessionRecord> parseSessionRecord(std::u16string units, std::size_t byteCount,
                                                const AnsiDecoder& ansi, const std::u16string& listPath) {
    const DecodedUnits text = decodeProfileUnits(std::move(units), byteCount, ansi);
    std::vector<std::u16string_view> names = listFileSettingNames();
    // The scan is told here which settings to look for, so a new key in the record's head needs
    // its name in kRecordNames as well.
    names.insert(names.end(), std::begin(kRecordNames), std::end(kRecordNames));
    auto scan = std::make_shared<ListFileScan>(kSection, names, 1);
    scan->add(text.text, text.start, true);
    const auto list = scan->setting(u"list");
    // Written whole by one replace; "secs" comes last.
    if (!list || !scan->setting(kTotalKey) || !scan->setting(kSavedMinutesKey)) return std::nullopt;
    SessionRecord record;
    record.listPath = profileString(list, {}, std::u16string::npos);
    // Compared unit by unit: a path that differs only in case counts as another list.
    if (record.listPath != listPath) return std::nullopt;
    record.base = readStamp(*scan, u"base");
    record.save = profileString(scan->setting(u"save"), {}, std::u16string::npos);
    if (!record.save.empty()) record.saveStamp = readStamp(*scan, u"save");

    // A missing or unreadable count means no clears, and the limit keeps a damaged one from
    // reserving memory without bound.
    const std::uint64_t clearedCount =
        std::min<std::uint64_t>(parseDecimal(scan->setting(u"cleared")).value_or(0), static_cast<std::uint64_t>(kMaxListFileSongs));
    if (clearedCount > 0) {
        std::vector<std::u16string> clearedNames;
        clearedNames.reserve(static_cast<std::size_t>(clearedCount) * 2);
        for (std::uint64_t c = 0; c < clearedCount; ++c) {
            clearedNames.push_back(clearedName(c, u"path"));
            clearedNames.push_back(clearedName(c, u"at"));
        }
        // The numbered names are known only once the count has been read, hence a second scan over
        // the same text.
        const ListFileScan clears(text.text, text.start, kSection,
                                  std::vector<std::u16string_view>(clearedNames.begin(), clearedNames.end()), 1);
        // Names stand in pairs, path at c and time at c + 1; a clear that lacks either is left out
        // and the rest are still taken.
        for (std::size_t c = 0; c < clearedNames.size(); c += 2) {
            std::u16string path = profileString(clears.setting(clearedNames[c]), {}, std::u16string::npos);
            const auto at = parseDecimal(clears.setting(clearedNames[c + 1]));
            if (!path.empty() && at) record.cleared.emplace_back(std::move(path), FileTime::from(*at));
        }
    }
    record.list = std::move(scan);
    return record;
}

// Expects `state` to hold the list already. Nothing here marks the record as used, so adding it
// twice would count its plays twice.
void addSessionRecord(const SessionRecord& record, PluginState& state, FileTime now, bool takeSettings) {
    PluginState session;
    if (record.list) readListFile(*record.list, session, now);
    if (takeSettings) {
        // The flag belongs to the running state and not to the record, so it outlives the exchange
        // of settings.
        const bool widthsDirty = state.settings.widthsDirty;
        state.settings = session.settings;
        state.settings.widthsDirty = widthsDirty;
    }
    // The base totals stay as they were, so what is added here counts as a change still to be
    // saved.
    state.totals.plays = addClamped(state.totals.plays, session.totals.plays);
    state.totals.playTime = addClamped(state.totals.playTime, session.totals.playTime);

    // The run's clears first: a song it cleared leaves the list as loaded, unless the list
    // shows it played after the clear (by another player, who then keeps it).
    std::unordered_map<std::u16string, FileTime> cleared;
    // If a path was cleared more than once, the last entry's time holds.
    for (const auto& [path, at] : record.cleared) cleared[path] = at;
    if (!cleared.empty()) {
        std::vector<std::unique_ptr<SongRecord>> all;
        all.reserve(static_cast<std::size_t>(state.songs.count()));
        while (auto r = state.songs.takeLast()) all.push_back(std::move(r));
        // takeLast emptied the list from its end, so walking `all` backwards puts the kept songs
        // back in their old order.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const auto found = cleared.find((*it)->path);
            // With a clear at 500, a song last played at 500 goes and one played at 501 stays; one
            // with no play time (0) goes too.
            if (found != cleared.end() && (*it)->lastPlayed.value() <= found->second.value()) {
                // Remembered as this run's clear, for merges with a player that still holds it.
                rememberCleared(state.listFileSync, **it, found->second);
                cleared.erase(found);  // the first record of the path, as the clear took
                continue;
            }
            state.songs.append(std::move(*it));
        }
    }

    // Built after the clears, as they shift positions. The keys are views of the records' own
    // paths, which must not change while the map is in use. Where two records share a path, the
    // first one takes the differences.
    std::unordered_map<std::u16string_view, std::int32_t> byPath;
    byPath.reserve(static_cast<std::size_t>(state.songs.count()));
    for (std::int32_t n = 0; n < state.songs.count(); ++n) byPath.emplace(state.songs.get(n)->path, n);

    std::vector<std::unique_ptr<SongRecord>> songs;
    while (auto song = session.songs.takeLast()) songs.push_back(std::move(song));
    std::reverse(songs.begin(), songs.end());
    std::vector<std::unique_ptr<SongRecord>> added;
    for (std::unique_ptr<SongRecord>& s : songs) {
        const auto found = byPath.find(s->path);
        if (found == byPath.end()) {
            // Added by that run (or gone from the list since): all it holds is that run's.
            s->listFileIndex = -1;
            // With no index and zero bases, the whole of its counts is seen as change by touched
            // and by a later record.
            s->dirty = 1;
            s->baseRating = s->basePlayCount = s->basePlayLength = 0;
            added.push_back(std::move(s));
            continue;
        }
        // The base values are left alone: with a base of 5 plays and 3 added, the song holds 8 and
        // its difference remains 3.
        SongRecord& r = *state.songs.get(found->second);
        r.rating = std::max(0, addClamped(r.rating, s->rating));
        r.playCount = addClamped(r.playCount, s->playCount);
        r.playLength = addClamped(r.playLength, s->playLength);
        // Zero means no time is known, so it never wins as the earliest: 0 and 300 give 300, 200
        // and 300 give 200.
        if (s->firstPlayed.value() != 0 && (r.firstPlayed.value() == 0 || s->firstPlayed.value() < r.firstPlayed.value()))
            r.firstPlayed = s->firstPlayed;
        if (s->lastPlayed.value() > r.lastPlayed.value()) r.lastPlayed = s->lastPlayed;
        if (s->playCount > 0) {
            // Played in that run: what it knew of the file is the latest.
            r.title = s->title;
            r.sizeKb = s->sizeKb;
            r.songLength = s->songLength;
            r.created = s->created;
        }
        // Marks the song as touched even where only its times moved, which the comparison with the
        // base values would not show.
        r.dirty = 1;
    }
    for (std::unique_ptr<SongRecord>& s : added) state.songs.append(std::move(s));
}
