#include "persist/session_record.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "model/view_settings_keys.h"
#include "persist/list_file.h"
#include "persist/list_file_keys.h"
#include "persist/list_file_pass.h"

namespace {

constexpr std::u16string_view kSection = kListSection;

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
    return u"-" + decimal(static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)));
}

std::optional<std::uint64_t> parseDecimal(std::optional<std::u16string_view> text) {
    if (!text || text->empty() || text->size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : *text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return value;
}

std::int32_t addClamped(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

bool touched(const SongRecord& r) {
    return r.listFileIndex < 0 || r.dirty == 1 || r.rating != r.baseRating || r.playCount != r.basePlayCount ||
           r.playLength != r.basePlayLength;
}

// The view settings' keys, as the list has them.
void putSettings(IniDocument& doc, const ViewSettings& s) {
    doc.setValue(kSection, u"sortdir", decimal(s.sortDirection));
    doc.setValue(kSection, u"sortcol", decimal(s.sortColumn));
    for (const ShowKey& show : kShowKeys) doc.setValue(kSection, show.key, s.*show.shown ? u"1" : u"0");
    for (std::size_t k = 0; k < static_cast<std::size_t>(kColumnCount); ++k)
        doc.setValue(kSection, kWidthKeys[k], decimal(s.widths[k]));
}

}  // namespace

bool sessionHasChanges(const PluginState& state) {
    const ListFileSync& sync = state.listFileSync;
    if (state.totals.plays != sync.base.plays || state.totals.playTime != sync.base.playTime) return true;
    for (std::int32_t n = 0; n < state.songs.count(); ++n)
        if (touched(*state.songs.get(n))) return true;
    return false;
}

std::string sessionRecordBytes(const PluginState& state, FileTime now, const std::u16string& save) {
    IniDocument doc;
    const ListFileSync& sync = state.listFileSync;
    doc.setValue(kSection, u"list", state.listFilePath ? *state.listFilePath : std::u16string());
    if (sync.read && sync.stamp && sync.stamp->exists) {
        doc.setValue(kSection, u"basesize", decimal(sync.stamp->size));
        doc.setValue(kSection, u"basewrite", decimal(sync.stamp->lastWrite));
        doc.setValue(kSection, u"basevolume", decimal(std::uint64_t{sync.stamp->volume}));
        doc.setValue(kSection, u"baseid", decimal(sync.stamp->fileId));
    }
    if (!save.empty()) doc.setValue(kSection, u"save", save);
    putSettings(doc, state.settings);
    doc.setValue(kSection, u"playtime", decimal(addClamped(state.totals.playTime, -sync.base.playTime)));
    doc.setValue(kSection, u"plays", decimal(addClamped(state.totals.plays, -sync.base.plays)));
    std::u16string value, name;
    std::int32_t i = 0;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        if (!touched(r)) continue;
        SongRecord added = r;
        added.rating = addClamped(r.rating, -r.baseRating);
        added.playCount = addClamped(r.playCount, -r.basePlayCount);
        added.playLength = addClamped(r.playLength, -r.basePlayLength);
        const std::u16string group = u"song" + decimal(i);
        for (GroupKey key : kGroupWriteOrder) {
            groupKeyValue(added, key, value);
            name = group;
            name += kGroupSuffixes[static_cast<std::size_t>(key)];
            doc.setValue(kSection, name, value);
        }
        ++i;
    }
    doc.setValue(kSection, u"total", decimal(i));
    // What the run cleared from the list, so that the list it is added to loses it too.
    for (std::size_t c = 0; c < sync.cleared.size(); ++c) {
        const std::u16string key = u"cleared" + decimal(static_cast<std::uint64_t>(c));
        doc.setValue(kSection, key + u"path", sync.cleared[c].path);
        doc.setValue(kSection, key + u"at", decimal(sync.cleared[c].at.value()));
    }
    doc.setValue(kSection, u"cleared", decimal(static_cast<std::uint64_t>(sync.cleared.size())));
    doc.setValue(kSection, u"secs",
                 decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(now.value() / kFileTimeUnitsPerMinute))));
    return doc.serialize();
}

std::optional<SessionRecord> parseSessionRecord(std::u16string units, std::size_t byteCount,
                                                const AnsiDecoder& ansi, const std::u16string& listPath) {
    SessionRecord record;
    record.doc = IniDocument::parseUnits(std::move(units), byteCount, ansi);
    const IniDocument& doc = record.doc;
    const auto list = doc.rawValue(kSection, u"list");
    // Written whole by one replace; "secs" comes last.
    if (!list || !doc.rawValue(kSection, u"total") || !doc.rawValue(kSection, u"secs")) return std::nullopt;
    record.listPath = doc.readString(kSection, u"list");
    if (record.listPath != listPath) return std::nullopt;
    const auto size = parseDecimal(doc.rawValue(kSection, u"basesize"));
    const auto write = parseDecimal(doc.rawValue(kSection, u"basewrite"));
    const auto volume = parseDecimal(doc.rawValue(kSection, u"basevolume"));
    const auto id = parseDecimal(doc.rawValue(kSection, u"baseid"));
    if (size && write && volume && id)
        record.base = FileStamp{true, *size, *write, static_cast<std::uint32_t>(*volume), *id};
    record.save = doc.readString(kSection, u"save");
    return record;
}

void addSessionRecord(const SessionRecord& record, PluginState& state, FileTime now, bool takeSettings) {
    PluginState session;
    readListFile(record.doc, session, now);
    if (takeSettings) {
        const bool widthsDirty = state.settings.widthsDirty;
        state.settings = session.settings;
        state.settings.widthsDirty = widthsDirty;
    }
    state.totals.plays = addClamped(state.totals.plays, session.totals.plays);
    state.totals.playTime = addClamped(state.totals.playTime, session.totals.playTime);

    // The run's clears first: a song it cleared leaves the list as loaded, unless the list
    // shows it played after the clear (by another player, who then keeps it).
    const std::uint64_t clearedCount = parseDecimal(record.doc.rawValue(kSection, u"cleared")).value_or(0);
    std::unordered_map<std::u16string, FileTime> cleared;
    for (std::uint64_t c = 0; c < clearedCount && c < static_cast<std::uint64_t>(kMaxListFileSongs); ++c) {
        const std::u16string key = u"cleared" + decimal(c);
        std::u16string path = record.doc.readString(kSection, key + u"path");
        const auto at = parseDecimal(record.doc.rawValue(kSection, key + u"at"));
        if (!path.empty() && at) cleared[std::move(path)] = FileTime::from(*at);
    }
    if (!cleared.empty()) {
        std::vector<std::unique_ptr<SongRecord>> all;
        all.reserve(static_cast<std::size_t>(state.songs.count()));
        while (auto r = state.songs.takeLast()) all.push_back(std::move(r));
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const auto found = cleared.find((*it)->path);
            if (found != cleared.end() && (*it)->lastPlayed.value() <= found->second.value()) {
                // Remembered as this run's clear, for merges with a player that still holds it.
                rememberCleared(state.listFileSync, **it, found->second);
                cleared.erase(found);  // the first record of the path, as the clear took
                continue;
            }
            state.songs.append(std::move(*it));
        }
    }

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
            s->dirty = 1;
            s->baseRating = s->basePlayCount = s->basePlayLength = 0;
            added.push_back(std::move(s));
            continue;
        }
        SongRecord& r = *state.songs.get(found->second);
        r.rating = std::max(0, addClamped(r.rating, s->rating));
        r.playCount = addClamped(r.playCount, s->playCount);
        r.playLength = addClamped(r.playLength, s->playLength);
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
        r.dirty = 1;
    }
    for (std::unique_ptr<SongRecord>& s : added) state.songs.append(std::move(s));
}
