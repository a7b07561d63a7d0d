#include "persist/list_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "model/list_file_keys.h"
#include "persist/list_file_pass.h"
#include <limits>
#include <unordered_map>

using namespace list_file_detail;

namespace {

// Whether this run changed a record's counters since it last read or wrote the list.
bool playedSinceSync(const SongRecord& r) {
    return r.playCount != r.basePlayCount || r.playLength != r.basePlayLength || r.rating != r.baseRating;
}


std::int32_t addClamped(std::int32_t disk, std::int32_t ours, std::int32_t base) {
    const std::int64_t sum = std::int64_t{disk} + (std::int64_t{ours} - base);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}


FileTime earliestSet(FileTime a, FileTime b) {
    if (a.value() == 0) return b;
    if (b.value() == 0) return a;
    return a.value() < b.value() ? a : b;
}


// Equal texts, compared a block at a time: a merge compares every title and path it holds.
bool sameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}


// The first record of each path, by open addressing over an FNV-1a hash of the path: a
// merge looks up every song of the list once.
class PathIndex {
public:
    explicit PathIndex(const SongStore& songs) : songs(songs) {
        std::size_t capacity = 16;
        while (capacity < static_cast<std::size_t>(songs.count()) * 2) capacity *= 2;
        slots.assign(capacity, -1);
        for (std::int32_t n = 0; n < songs.count(); ++n) {
            const std::u16string& path = songs.get(n)->path;
            std::size_t at = hash(path) & (slots.size() - 1);
            while (slots[at] >= 0 && !sameText(songs.get(slots[at])->path, path)) at = (at + 1) & (slots.size() - 1);
            if (slots[at] < 0) slots[at] = n;  // a later record of the same path: the first one stays
        }
    }
    // The first record of that path, or -1.
    std::int32_t find(std::u16string_view path) const {
        for (std::size_t at = hash(path) & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] < 0 || sameText(songs.get(slots[at])->path, path)) return slots[at];
        }
    }

private:
    static std::size_t hash(std::u16string_view path) {
        std::uint32_t h = 2166136261u;
        for (char16_t c : path) h = (h ^ c) * 16777619u;
        return h;
    }
    const SongStore& songs;
    std::vector<std::int32_t> slots;
};


bool sameFileFacts(const SongRecord& a, const SongRecord& b) {
    return sameText(a.title, b.title) && sameText(a.path, b.path) && a.pathHash == b.pathHash && a.playCount == b.playCount &&
           a.playLength == b.playLength && a.sizeKb == b.sizeKb && a.songLength == b.songLength &&
           a.firstPlayed == b.firstPlayed && a.lastPlayed == b.lastPlayed && a.created == b.created;
}

}  // namespace

void mergeListFile(const ListFileScan& scan, PluginState& state, FileTime now) {
    ListFileSync& sync = state.listFileSync;
    // Aged as this run aged its own list at start, so that a file nobody touched since gives
    // back exactly what this run read or wrote. A list this run never read is read as the
    // start would have read it now.
    if (!sync.read) sync.agedAt = now;
    PluginState disk;
    readListFile(scan, disk, sync.agedAt);
    mergeReadList(disk, state, holdsWholeList(scan));
}


void mergeReadList(PluginState& disk, PluginState& state, bool wholeList, ListLayout* layout) {
    ListFileSync& sync = state.listFileSync;
    // What became of each record read, for the layout: room made before anything changes.
    std::vector<MergedRecord> merged;
    if (layout) merged.reserve(static_cast<std::size_t>(disk.songs.count()));

    if (!sync.read) {
        // The start ran on defaults: the user's settings are the ones on disk.
        const bool widthsDirty = state.settings.widthsDirty;
        state.settings = disk.settings;
        state.settings.widthsDirty = widthsDirty;
    }
    state.totals.plays = addClamped(disk.totals.plays, state.totals.plays, sync.base.plays);
    state.totals.playTime = addClamped(disk.totals.playTime, state.totals.playTime, sync.base.playTime);
    sync.base = disk.totals;

    // A song on disk is ours when the record read from or written to its group holds the same
    // path (so that duplicates and path-less hand-made groups pair up by position), else the
    // first record of that path.
    const std::int32_t count = state.songs.count();
    std::vector<std::int32_t> byGroup;
    // Needed only for songs not found at their group: a list this run wrote last needs none.
    std::optional<PathIndex> byPath;
    // Which records the file held when this run last read or wrote it. A record put back
    // since (an undo of a clear) may carry the group of an older one: the list was written
    // without it in between.
    std::vector<char> heldBefore(static_cast<std::size_t>(count), 0);
    for (std::int32_t n = count - 1; n >= 0; --n) {
        SongRecord& r = *state.songs.get(n);
        heldBefore[static_cast<std::size_t>(n)] = r.listFileIndex >= 0 && r.syncedIn == sync.syncs;
        if (r.listFileIndex >= 0 && r.listFileIndex < disk.songs.count()) {
            if (byGroup.empty()) byGroup.assign(static_cast<std::size_t>(disk.songs.count()), -1);
            byGroup[static_cast<std::size_t>(r.listFileIndex)] = n;
        }
        r.listFileIndex = -1;  // until found on disk: its group there may hold another song now
        r.syncedIn = sync.syncs + 1;
    }
    ++sync.syncs;
    std::vector<bool> matched(static_cast<std::size_t>(count), false);

    // The songs cleared here, by path (the last clear of a path counts).
    std::unordered_map<std::u16string_view, const ClearedSong*> clearedByPath;
    clearedByPath.reserve(sync.cleared.size());
    for (const ClearedSong& c : sync.cleared) clearedByPath[c.path] = &c;

    std::vector<std::unique_ptr<SongRecord>> fromDisk;
    fromDisk.reserve(static_cast<std::size_t>(disk.songs.count()));
    while (auto record = disk.songs.takeLast()) fromDisk.push_back(std::move(record));
    std::reverse(fromDisk.begin(), fromDisk.end());

    std::vector<std::unique_ptr<SongRecord>> unknown;
    for (std::unique_ptr<SongRecord>& d : fromDisk) {
        std::int32_t n = -1;
        const auto g = static_cast<std::size_t>(d->listFileIndex);
        if (g < byGroup.size() && byGroup[g] >= 0 && sameText(state.songs.get(byGroup[g])->path, d->path)) n = byGroup[g];
        if (n < 0 || matched[static_cast<std::size_t>(n)]) {
            if (!byPath) byPath.emplace(state.songs);
            n = byPath->find(d->path);
        }
        if (n >= 0 && matched[static_cast<std::size_t>(n)]) n = -1;
        if (!clearedByPath.empty()) {
            const auto cleared = clearedByPath.find(d->path);
            // Cleared here, and not the same record back since: the file's copy is what the
            // clear took away (another player wrote back what it still knew), unless that
            // player played it after the clear. A record registered here since the clear
            // starts afresh without it.
            if (cleared != clearedByPath.end() && (n < 0 || state.songs.get(n)->serial != cleared->second->serial) &&
                d->lastPlayed.value() <= cleared->second->at.value()) {
                if (layout) merged.push_back({d.get(), 0});
                continue;  // left in fromDisk: goes back to the caller with the others
            }
        }
        if (n < 0) {
            // A song this run never knew (another host added it), or one cleared here that
            // another player played since: kept, after ours, as the file holds it.
            d->dirty = 1;
            if (layout) merged.push_back({d.get(), d->serial});
            unknown.push_back(std::move(d));
            continue;
        }
        matched[static_cast<std::size_t>(n)] = true;
        SongRecord& r = *state.songs.get(n);
        if (layout) merged.push_back({d.get(), r.serial});
        const bool playedHere = r.playCount != r.basePlayCount || r.playLength != r.basePlayLength;
        r.rating = addClamped(d->rating, r.rating, r.baseRating);
        r.playCount = addClamped(d->playCount, r.playCount, r.basePlayCount);
        r.playLength = addClamped(d->playLength, r.playLength, r.basePlayLength);
        r.firstPlayed = earliestSet(r.firstPlayed, d->firstPlayed);
        if (d->lastPlayed.value() > r.lastPlayed.value()) r.lastPlayed = d->lastPlayed;
        r.newness = d->newness;
        if (!playedHere) {
            // What the file knows of a song this run did not play is as fresh as ours.
            r.title = d->title;
            r.pathHash = d->pathHash;
            r.sizeKb = d->sizeKb;
            r.songLength = d->songLength;
            r.created = d->created;
        }
        r.baseRating = d->rating;
        r.basePlayCount = d->playCount;
        r.basePlayLength = d->playLength;
        r.listFileIndex = d->listFileIndex;
        if (!sameFileFacts(r, *d)) r.dirty = 1;
    }

    // Songs of ours the file lacks. One the file held at this run's last read or write, that
    // this run has not played since, was cleared by another player: it goes here too, rather
    // than being written back. Only a whole list (as a save writes one) says so: a cut or
    // unreadable file lacks songs nobody cleared. The others (new here, or played here since)
    // stay, and are written back.
    std::int32_t goneElsewhere = 0;
    for (std::int32_t n = 0; n < count; ++n) {
        if (!matched[static_cast<std::size_t>(n)] && wholeList && heldBefore[static_cast<std::size_t>(n)] &&
            !playedSinceSync(*state.songs.get(n)))
            ++goneElsewhere;
    }
    if (goneElsewhere > 0) {
        SongList kept;
        kept.reserve(count - goneElsewhere);
        for (std::int32_t n = 0; n < count; ++n) {
            const SongRecord& r = *state.songs.get(n);
            if (matched[static_cast<std::size_t>(n)] || !heldBefore[static_cast<std::size_t>(n)] || playedSinceSync(r))
                kept.append(state.songs.get(n));
        }
        // The view list borrows the records about to go: it goes first, and the caller
        // rebuilds it.
        state.view.viewList.reset();
        state.songs.keepOnly(std::move(kept));
        state.currentSong = state.currentPath ? findSongByPath(state.songs, *state.currentPath) : -1;
    }
    for (std::unique_ptr<SongRecord>& d : unknown) state.songs.append(std::move(d));
    // The disk's own records of songs this run holds go back to the caller, who may free
    // them on another thread: a list's worth of frees is most of a merge's time.
    for (std::unique_ptr<SongRecord>& d : fromDisk)
        if (d) disk.songs.append(std::move(d));
    sync.read = true;
    // The records read are all still alive here: in the store, or in disk's.
    if (layout) rebindListLayout(*layout, merged);
}

