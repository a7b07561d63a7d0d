#include "persist/list_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "model/view_settings_keys.h"
#include "persist/ini_rules.h"
#include "persist/list_file_keys.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"
#include "persist/list_read_rules.h"
#include "persist/session_record.h"
#include "persist/list_text_pieces.h"

using namespace list_read;

namespace {

constexpr std::u16string_view kSection = kListSection;

// "%d" into a buffer of its own: a save writes close to a million numbers.
class Decimal {
public:
    explicit Decimal(std::int32_t value) {
        const bool negative = value < 0;
        std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value)
                                           : static_cast<std::uint32_t>(value);
        std::size_t at = digits.size();
        do {
            digits[--at] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[--at] = u'-';
        first = at;
    }
    std::u16string_view view() const { return {digits.data() + first, digits.size() - first}; }

private:
    std::array<char16_t, 12> digits{};
    std::size_t first = 0;
};

class ScanSource {
public:
    explicit ScanSource(const ListFileScan& scan) : scan(scan) {}
    using Group = const ListFileScan::Group*;
    Group group(std::uint32_t g) const { return scan.findGroup(g); }
    std::uint32_t settingInt(std::u16string_view name, std::int32_t fallback) const {
        return profileInt(scan.setting(name), fallback);
    }
    bool settingPresent(std::u16string_view name) const { return scan.setting(name).has_value(); }
    bool groupWhole(std::uint32_t g) const {
        const Group group = scan.findGroup(g);
        for (std::size_t k = 0; k < kGroupKeyCount; ++k)
            if (!scan.groupValue(group, static_cast<GroupKey>(k))) return false;
        return true;
    }
    std::optional<std::u16string_view> unendedLastKey() const { return scan.unendedLastKey(); }
    std::uint32_t groupInt(Group g, GroupKey key, std::int32_t fallback) const {
        return profileInt(scan.groupValue(g, key), fallback);
    }
    std::u16string groupString(Group g, GroupKey key, std::size_t maxUnits) const {
        return profileString(scan.groupValue(g, key), {}, maxUnits);
    }
    bool groupPresent(std::uint32_t g) const { return scan.groupPresent(g); }
    std::vector<std::int32_t> presentGroups(std::int32_t total) const {
        std::vector<std::int32_t> present;
        for (std::uint32_t g : scan.presentGroups())
            if (g < static_cast<std::uint32_t>(total)) present.push_back(static_cast<std::int32_t>(g));
        return present;
    }

private:
    const ListFileScan& scan;
};

}  // namespace

std::vector<std::u16string_view> listFileSettingNames() {
    std::vector<std::u16string_view> names{u"sortdir", u"sortcol"};
    for (const ShowKey& show : kShowKeys) names.push_back(show.key);
    for (std::u16string_view key : kWidthKeys) names.push_back(key);
    for (std::u16string_view key : {u"playtime", u"plays", u"total", u"secs"}) names.push_back(key);
    return names;
}

std::optional<std::u16string> makeListFilePath(
    const char* pluginDirectoryAnsi, const Services& services,
    const std::function<bool(std::u16string_view folder)>& folderExists,
    std::u16string_view ownFolder) {
    // An empty answer would put the list at the root of the current drive.
    if (!pluginDirectoryAnsi || !*pluginDirectoryAnsi || !services.ansiToUtf16) return std::nullopt;
    std::u16string path = services.ansiToUtf16(pluginDirectoryAnsi);
    if (path.empty()) return std::nullopt;
    if (folderExists && !ownFolder.empty() && !folderExists(path)) path.assign(ownFolder);
    path += u'\\';
    path += kListFileName;
    return path;
}

Ageing computeAgeing(std::uint64_t nowMinutes, std::uint32_t savedMinutes) {
    Ageing ageing;
    // A save "in the future" (clock set back, time zone changed) ages by nothing.
    const std::uint64_t elapsedMinutes = nowMinutes > savedMinutes ? nowMinutes - savedMinutes : 0;
    ageing.elapsedDays = static_cast<double>(elapsedMinutes) / 60.0 / 24.0;
    ageing.decayFactor = std::pow(0.8, std::pow(ageing.elapsedDays, 0.5));
    ageing.countdownStep = ageing.elapsedDays > 1.0 ? 1.0 : ageing.elapsedDays;
    return ageing;
}

bool readListFile(const ListFileScan& scan, PluginState& state, FileTime now) {
    return fillFromList(ScanSource(scan), state, now);
}

ReadStatus ListFileStorage::readUnits(const std::u16string& path, std::u16string& units,
                                     std::size_t& byteCount) {
    std::string bytes;
    const ReadStatus status = read(path, bytes);
    units.assign((bytes.size() + 1) / 2, u'\0');
    if (!bytes.empty()) std::memcpy(units.data(), bytes.data(), bytes.size());
    byteCount = bytes.size();
    return status;
}

ReadStatus ListFileStorage::readPieces(const std::u16string& path, std::size_t pieceBytes, PieceReader& reader) {
    std::string bytes;
    const ReadStatus status = read(path, bytes);
    if (status != ReadStatus::Ok) return status;
    pieceBytes = std::max<std::size_t>(pieceBytes, 1);
    reader.begin(bytes.size());
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(pieceBytes, bytes.size() - done);
        std::memcpy(reader.room(n), bytes.data() + done, n);
        reader.took(n);
        done += n;
    }
    return status;
}

bool holdsWholeList(const ListFileScan& scan) {
    if (!scan.setting(u"total") || !scan.setting(u"secs")) return false;
    // Read as the reader reads it: a negative total holds no group.
    const std::int32_t count = std::min(static_cast<std::int32_t>(profileInt(scan.setting(u"total"), 0)), kMaxListFileSongs);
    for (std::int32_t i = 0; i < count; ++i) {
        const ListFileScan::Group* g = scan.findGroup(static_cast<std::uint32_t>(i));
        if (!g || !scan.groupValue(g, GroupKey::path) || !scan.groupValue(g, GroupKey::createdl)) return false;
    }
    return true;
}

ListFileScan scanListText(const DecodedUnits& text) {
    return ListFileScan(text.text, text.start, kSection, listFileSettingNames());
}

bool holdsWholeList(std::u16string units, std::size_t byteCount, const AnsiDecoder& ansi) {
    const DecodedUnits text = decodeProfileUnits(std::move(units), byteCount, ansi);
    return holdsWholeList(scanListText(text));
}

namespace {

// An 8-bit list (no byte-order mark) with a byte outside ASCII: its text is what the current
// code page makes of it, which need not be what the code page it was written in made. A
// single-byte code page decodes every byte without an error, so no check can tell; the
// first save turns the list into UTF-16 for good, so the 8-bit original is kept aside first.
bool dependsOnCodePage(const std::u16string& units, std::size_t byteCount) {
    const std::string_view bytes(reinterpret_cast<const char*>(units.data()), std::min(byteCount, units.size() * 2));
    if (detectTextEncoding(bytes) != TextEncoding::Ansi) return false;
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool holdsTotalAndSecs(const ListFileScan& scan) {
    return scan.setting(u"total").has_value() && scan.setting(u"secs").has_value();
}

// The defaults a list without any key gives.
void readNoList(PluginState& state, FileTime now) {
    readListFile(ListFileScan(std::u16string_view(), 0, kSection, listFileSettingNames(), 1), state, now);
}

// What the file held of a record at this run's last read or write that held it: a merge adds
// what this run counted beyond it. A save that leaves the record out (too low a rating to
// keep) does not move it: the plays since are still this run's alone, while what the file
// once held is still shared with whichever player writes the song back. A record the file
// never held has 0.
void setBase(SongRecord& r) {
    r.baseRating = r.rating;
    r.basePlayCount = r.playCount;
    r.basePlayLength = r.playLength;
}

// Whether this run changed a record's counters since it last read or wrote the list.
bool playedSinceSync(const SongRecord& r) {
    return r.playCount != r.basePlayCount || r.playLength != r.basePlayLength || r.rating != r.baseRating;
}

void rememberWritten(PluginState& state, std::optional<FileStamp> stamp) {
    ListFileSync& sync = state.listFileSync;
    sync.read = true;
    sync.stamp = stamp;
    sync.base = state.totals;
    ++sync.syncs;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        SongRecord& r = *state.songs.get(n);
        r.syncedIn = sync.syncs;
        if (r.listFileIndex >= 0) setBase(r);
    }
}

// A save has written the list without the songs cleared before it took its content: the
// file no longer holds them, so nothing is left for a merge to drop.
void forgetClearsUpTo(ListFileSync& sync, std::uint64_t order) {
    auto& cleared = sync.cleared;
    cleared.erase(std::remove_if(cleared.begin(), cleared.end(),
                                 [order](const ClearedSong& c) { return c.order <= order; }),
                  cleared.end());
    if (cleared.empty()) cleared.shrink_to_fit();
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

void mergeReadList(PluginState& disk, PluginState& state, bool wholeList) {
    ListFileSync& sync = state.listFileSync;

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
                d->lastPlayed.value() <= cleared->second->at.value())
                continue;  // left in fromDisk: goes back to the caller with the others
        }
        if (n < 0) {
            // A song this run never knew (another host added it), or one cleared here that
            // another player played since: kept, after ours, as the file holds it.
            d->dirty = 1;
            unknown.push_back(std::move(d));
            continue;
        }
        matched[static_cast<std::size_t>(n)] = true;
        SongRecord& r = *state.songs.get(n);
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
}

namespace {

struct KeptSession {
    std::u16string path;
    SessionRecord record;
};

bool readWholeList(const std::u16string& file, const Services& services, ListFileStorage& storage) {
    std::u16string units;
    std::size_t byteCount = 0;
    if (storage.readUnits(file, units, byteCount) != ReadStatus::Ok) return false;
    return holdsWholeList(std::move(units), byteCount, services.ansiToUtf16);
}

// Runs whose quit could not write the list. A save such a run finished is put in place when
// the list is still the one that save was made from (it then holds all the run did); else
// the run's record is added onto the list as loaded, and the caller gets it for that. A
// finished save without a record (the record could be written nowhere, or the run was cut
// off after it) is put in place when it is whole and newer than the list.
std::vector<KeptSession> takeBackUnplacedSaves(const std::u16string& path, const Services& services,
                                               ListFileStorage& storage) {
    std::vector<KeptSession> kept;
    const std::vector<ListFileStorage::KeptFile> records = storage.sessionRecords(path);
    std::vector<ListFileStorage::KeptFile> saves = storage.unplacedSaves(path);
    if (records.empty() && saves.empty()) return kept;
    std::vector<std::u16string> recorded;
    for (const ListFileStorage::KeptFile& file : records) {
        recorded.push_back(file.process);
        std::u16string units;
        std::size_t byteCount = 0;
        if (storage.readUnits(file.path, units, byteCount) != ReadStatus::Ok) continue;
        std::optional<SessionRecord> record = parseSessionRecord(std::move(units), byteCount, services.ansiToUtf16, path);
        if (!record) continue;
        const std::optional<FileStamp> listNow = storage.currentStamp(path);
        // A list gone since (renamed by hand) is no list the save could be wrong about.
        const bool sameList = listNow && (!listNow->exists || (record->base && *record->base == *listNow));
        if (!record->save.empty() && sameList &&
            readWholeList(record->save, services, storage) && storage.adoptSave(path, record->save)) {
            storage.removeFile(file.path);
            continue;
        }
        kept.push_back({file.path, std::move(*record)});
    }
    // The saves of recorded runs are covered by their records; the leftovers' removal takes them.
    const std::optional<FileStamp> listNow = storage.currentStamp(path);
    if (!listNow || !listNow->exists) return kept;  // a missing list has its own way back
    for (const ListFileStorage::KeptFile& save : saves) {
        if (std::find(recorded.begin(), recorded.end(), save.process) != recorded.end()) continue;
        if (save.lastWrite <= listNow->lastWrite) break;  // newest first: none later is newer
        if (readWholeList(save.path, services, storage) && storage.adoptSave(path, save.path)) break;
    }
    return kept;
}

// A list read a piece at a time, with the values of our keys (copied from the pieces) and the
// layout of everything else. The layout is tied to no record yet (see bindListLayout).
struct ListRead {
    ReadStatus status = ReadStatus::Failed;
    std::optional<ListFileScan> scan;
    std::shared_ptr<ListLayout> layout;
    std::size_t byteCount = 0;
    bool codePage = false;  // an 8-bit file whose text depends on the code page
};

ListRead readListWithLayout(const std::u16string& path, ListFileStorage& storage, const AnsiDecoder& ansi) {
    ListRead read;
    std::optional<ListLayoutRecorder> recorder;
    const auto fresh = [&] {
        recorder.reset();
        read.scan.emplace(kSection, listFileSettingNames());
        read.layout = std::make_shared<ListLayout>();
        recorder.emplace(*read.layout, kSection);
    };
    fresh();
    ListTextPieces text(
        ansi,
        [&](std::u16string_view piece, std::size_t start, bool last) {
            read.scan->add(piece, start, last);
            recorder->add(piece, start, last);
        },
        fresh);
    read.status = storage.readPieces(path, kListReadPieceBytes, text);
    if (read.status == ReadStatus::Ok) text.finish();
    recorder->finish();
    if (read.status == ReadStatus::Ok) {
        read.byteCount = text.byteCount();
        read.codePage = text.dependsOnCodePage();
        read.layout->stamp = storage.lastStamp();
        read.layout->byteCount = read.byteCount;
        read.layout->unicode = text.utf16le();
    } else if (read.status == ReadStatus::Missing) {
        read.layout->stamp = FileStamp{};
    }
    return read;
}

// The layout of a whole text already decoded, tied to the store read from it.
std::shared_ptr<ListLayout> layoutOfText(const DecodedUnits& text, const ListFileScan& scan, const SongStore& songs) {
    auto layout = std::make_shared<ListLayout>();
    {
        ListLayoutRecorder recorder(*layout, kSection);
        recorder.add(text.text, text.start, true);
        recorder.finish();
    }
    bindListLayout(*layout, scan, songs);
    return layout;
}

// A list this process has no room for: exactly what a list that could not be read used to
// leave, the defaults and no path, so that no save writes a list without its songs over it;
// an empty view shows at once that the list was not taken, and the user is told why.
void takeNothing(PluginState& state) noexcept {
    state.listFilePath.reset();
    releaseSongs(state.songs);
    ListFileSync& sync = state.listFileSync;
    const FileTime agedAt = sync.agedAt;
    sync = ListFileSync{};
    sync.agedAt = agedAt;
    sync.noRoom = true;
    try {
        readNoList(state, agedAt);
    } catch (...) {
        // The settings read so far stand; the store is empty either way.
    }
}

}  // namespace

void loadListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    if (!state.listFilePath) return;
    try {
        const std::u16string& path = *state.listFilePath;
        ListFileSync& sync = state.listFileSync;
        sync = ListFileSync{};
        std::vector<KeptSession> kept = takeBackUnplacedSaves(path, services, storage);
        // The file is read a piece at a time and each piece walked as it comes: the start
        // never needs one block of the list's size, which a long-running 32-bit player may
        // not have, and keeps nothing of the text but the values it found and the layout of
        // the rest, which the saves write from.
        ListRead read = readListWithLayout(path, storage, services.ansiToUtf16);
        const ReadStatus status = read.status;
        sync.agedAt = services.localNow();
        if (status == ReadStatus::Ok) {
            const std::size_t fileBytes = read.byteCount;
            const bool whole = readListFile(*read.scan, state, sync.agedAt);
            bindListLayout(*read.layout, *read.scan, state.songs);
            read.scan.reset();
            rememberWritten(state, read.layout->stamp);
            sync.layout = std::move(read.layout);
            sync.keepAside = fileBytes > 0 && (!whole || read.codePage);
            // Asked with the list in memory and the text gone: the state a save starts from.
            if (fileBytes > 0 && !storage.roomToSave(fileBytes)) {
                takeNothing(state);
                return;
            }
        } else if (status == ReadStatus::Missing) {
            std::u16string units;
            std::size_t byteCount = 0;
            // No list: a first start, or a list lost between a crash and a rename. Our backup or
            // a save that was written whole but never put in place then still holds it; it is
            // put back in place at once, so that the list and what it holds beyond our keys
            // are there again whatever happens next.
            bool earlier = false, restored = false;
            for (const std::u16string& copy : storage.earlierCopies(path)) {
                if (storage.readUnits(copy, units, byteCount) != ReadStatus::Ok) continue;
                const std::string bytes(reinterpret_cast<const char*>(units.data()), byteCount);
                const DecodedUnits text = decodeProfileUnits(std::move(units), byteCount, services.ansiToUtf16);
                const ListFileScan scan = scanListText(text);
                if (!holdsWholeList(scan)) continue;
                earlier = true;
                restored = storage.replace(path, bytes);
                readListFile(scan, state, sync.agedAt);
                if (restored) {
                    auto layout = layoutOfText(text, scan, state.songs);
                    layout->stamp = storage.lastStamp();
                    layout->byteCount = bytes.size();
                    layout->unicode = detectTextEncoding(bytes) == TextEncoding::Utf16Le;
                    sync.layout = std::move(layout);
                }
                break;
            }
            if (!earlier) readNoList(state, sync.agedAt);
            rememberWritten(state, restored ? storage.lastStamp() : std::optional<FileStamp>(FileStamp{}));
            if (!restored) {
                // No file: the first save writes onto nothing.
                auto none = std::make_shared<ListLayout>();
                none->stamp = FileStamp{};
                sync.layout = std::move(none);
            }
            if (earlier && !restored) {
                // The first save starts from no file: it must write every key of every song.
                // No group of the list file holds them yet, which a merge must know too.
                for (std::int32_t n = 0; n < state.songs.count(); ++n) {
                    state.songs.get(n)->dirty = 1;
                    state.songs.get(n)->listFileIndex = -1;
                }
            }
        } else {
            // It exists but could not be read (held open by another program, no access): the
            // defaults stand for now, and every save reads it first and adds this run to it.
            readNoList(state, sync.agedAt);
            sync.read = false;
            sync.stamp.reset();
            sync.base = state.totals;
        }
        // What earlier runs could not write goes onto what the list holds now. Their
        // settings only when the list is still the one they were added to.
        const std::optional<FileStamp> listNow = status == ReadStatus::Ok ? storage.lastStamp() : std::nullopt;
        for (KeptSession& session : kept) {
            const bool sameList = session.record.base && listNow && *session.record.base == *listNow;
            addSessionRecord(session.record, state, sync.agedAt, sameList);
            sync.mergedSessions.push_back(std::move(session.path));
        }
        // A list that could not be read may still need a save that was never put in place.
        if (status != ReadStatus::Failed) storage.removeLeftovers(path);
    } catch (const std::bad_alloc&) {
        // No room for the list in this process: as above, and the exception goes on.
        takeNothing(state);
        throw;
    } catch (...) {
        // Part of the list is in the store at most: a save now would write less than the
        // file holds, so this run writes nothing.
        state.listFilePath.reset();
        throw;
    }
}

bool ListFileStorage::roomToSave(std::size_t) { return true; }

namespace {

std::u16string keptName(const std::u16string& path, std::u16string_view kind, unsigned n) {
    std::u16string name = path + u".";
    name += kind;
    if (n > 1) {
        name += u'.';
        name += Decimal(static_cast<std::int32_t>(n)).view();
    }
    return name;
}

}  // namespace

std::u16string keptAsideName(const std::u16string& path, unsigned n) { return keptName(path, u"damaged", n); }
std::u16string keptReplacedName(const std::u16string& path, unsigned n) { return keptName(path, u"replaced", n); }

bool ListFileStorage::replaceWith(const std::u16string& path, const ContentWriter& produce) {
    std::string bytes;
    if (!produce([&](std::string_view piece) {
            bytes.append(piece);
            return true;
        }))
        return false;
    return replace(path, bytes);
}

namespace {

bool survivesSave(const SongRecord& r) { return (r.newness != 0 && r.rating > 3) || r.rating > 5; }

// FNV-1a over what a save writes; equal digests mean equal writes.
class Digest {
public:
    void add(std::uint64_t value) { bytes(&value, sizeof value); }
    void add(std::u16string_view text) {
        add(text.size());
        bytes(text.data(), text.size() * sizeof(char16_t));
    }
    std::uint64_t value() const { return hash; }

private:
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    }
    std::uint64_t hash = 14695981039346656037ull;
};

// What applyListFileWrites would put in the file for this state, the save time aside.
std::uint64_t contentDigest(const PluginState& state) {
    Digest d;
    const ViewSettings& s = state.settings;
    d.add(static_cast<std::uint32_t>(s.sortDirection));
    d.add(static_cast<std::uint32_t>(s.sortColumn));
    for (const ShowKey& show : kShowKeys) d.add(s.*show.shown ? 1u : 0u);
    d.add(s.widthsDirty ? 1u : 0u);
    if (s.widthsDirty)
        for (std::int32_t width : s.widths) d.add(static_cast<std::uint32_t>(width));
    d.add(static_cast<std::uint32_t>(state.totals.playTime));
    d.add(static_cast<std::uint32_t>(state.totals.plays));
    std::int32_t i = 0;
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        if (!survivesSave(r)) continue;
        d.add(static_cast<std::uint32_t>(r.rating));
        d.add(static_cast<std::uint32_t>(r.newness));
        if (i != r.listFileIndex || r.dirty == 1) {
            d.add(0xF011u);
            d.add(r.title);
            d.add(r.path);
            d.add(r.pathHash);
            d.add(static_cast<std::uint32_t>(r.playCount));
            d.add(static_cast<std::uint32_t>(r.playLength));
            d.add(static_cast<std::uint32_t>(r.sizeKb));
            d.add(static_cast<std::uint32_t>(r.songLength));
            d.add(r.firstPlayed.value());
            d.add(r.lastPlayed.value());
            d.add(r.created.value());
        }
        ++i;
    }
    d.add(static_cast<std::uint32_t>(i));
    return d.value();
}


}  // namespace

ListFileWrites planListFileWrites(const PluginState& state, FileTime now, std::vector<std::int32_t>& writtenAs,
                                  bool everyGroupWhole) {
    ListFileWrites plan;
    plan.section = kSection;
    const auto put = [](auto& list, std::u16string_view key, std::int32_t value) {
        list.emplace_back(key, std::u16string(Decimal(value).view()));
    };
    const ViewSettings& s = state.settings;
    put(plan.head, u"sortdir", s.sortDirection);
    put(plan.head, u"sortcol", s.sortColumn);
    for (const ShowKey& show : kShowKeys) put(plan.head, show.key, s.*show.shown ? 1 : 0);
    if (s.widthsDirty) {
        for (int k = 0; k < kColumnCount; ++k)
            put(plan.head, kWidthKeys[static_cast<std::size_t>(k)], s.widths[static_cast<std::size_t>(k)]);
    }
    put(plan.head, u"playtime", state.totals.playTime);
    put(plan.head, u"plays", state.totals.plays);

    writtenAs.assign(static_cast<std::size_t>(state.songs.count()), -1);
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        if (!survivesSave(r)) continue;
        const auto i = static_cast<std::int32_t>(plan.groups.size());
        plan.groups.push_back({&r, everyGroupWhole || i != r.listFileIndex || r.dirty == 1});
        writtenAs[static_cast<std::size_t>(n)] = i;
    }
    put(plan.tail, u"total", static_cast<std::int32_t>(plan.groups.size()));
    // Last, so that a change of the save time alone is no change of content.
    put(plan.tail, u"secs", static_cast<std::int32_t>(static_cast<std::uint32_t>(minutesOf(now))));
    return plan;
}

namespace {

// The file's current content as the base of a save, so foreign keys and sections survive.
// When someone else changed the file since this run last read or wrote it, or this run never
// read it, its songs and counts are merged in first from a walk of its text. Either way the
// save walks the text once more and hands the new file on as it goes.
struct CurrentContent {
    DecodedUnits text;
    bool unicode = false;  // already UTF-16 LE
    std::size_t byteCount = 0;  // of the file as read, while text.text still holds its raw units
};

// Reads the list for a save. Nothing when the file exists but cannot be read: writing then
// would lose what it holds.
std::optional<CurrentContent> readForSave(const std::u16string& path, ListFileStorage& storage,
                                          ReadStatus& status) {
    std::u16string units;
    std::size_t byteCount = 0;
    status = storage.readUnits(path, units, byteCount);
    if (status == ReadStatus::Failed) return std::nullopt;
    if (status == ReadStatus::Missing) byteCount = 0;
    CurrentContent content;
    const auto* raw = reinterpret_cast<const unsigned char*>(units.data());
    content.unicode = byteCount >= 2 && raw[0] == 0xFF && raw[1] == 0xFE;
    content.text.text = std::move(units);
    content.byteCount = byteCount;
    return content;
}

// Turns the units read into the text a pass walks, or into the document a merge needs.
void decodeForPass(CurrentContent& content, const AnsiDecoder& ansi) {
    content.text = decodeProfileUnits(std::move(content.text.text), content.byteCount, ansi);
}

// The new file goes out in pieces as it is written: a save never holds the file it read and
// the whole new one at once.
constexpr std::size_t kWritePieceBytes = 1u << 20;

enum class WriteResult { Written, Unchanged, Failed };

// Writes the state onto the content. With onlyIfChanged, a UTF-16 file whose values all match
// already is left as it is (an ANSI or UTF-8 one is rewritten even so, so that it turns into
// UTF-16 before a title outside the code page can be lost); knownChanged spares the pass that
// finds that out. writtenAs: the group each record is written to, as applyListFileWrites answers.
// `threads`: how many the pass may walk with at once (0: a few cores). keepAside: the file is
// copied aside first (ListFileStorage::keepAside), and the flag cleared once it was; when no
// copy can be made nothing is written. A file gone (or emptied) since it was read has nothing
// left to keep: the write goes on, and what it writes is ours.
// `before`, when given, is the layout of the file the content was read from: once written,
// `after` becomes the layout of what was written, when it can be told from that.
WriteResult writeContent(ListFileStorage& storage, const std::u16string& path, CurrentContent& content,
                         const PluginState& state, FileTime now, bool onlyIfChanged, bool knownChanged,
                         bool& keepAside, std::vector<std::int32_t>& writtenAs, std::size_t threads = 0,
                         const ListLayout* before = nullptr, std::shared_ptr<const ListLayout>* after = nullptr) {
    const auto keptFirst = [&] {
        if (!keepAside) return true;
        if (content.byteCount == 0) {
            keepAside = false;
            return true;
        }
        if (!storage.keepAside(path)) return false;
        keepAside = false;
        return true;
    };
    const ListFileWrites plan = planListFileWrites(state, now, writtenAs, content.byteCount == 0);
    const std::u16string_view text = content.text.text;
    if (onlyIfChanged && content.unicode && !knownChanged) {
        bool changed = false;
        writeListFilePass(text, content.text.start, plan, nullptr, 0, changed, 0, threads);
        if (!changed) return WriteResult::Unchanged;
    }
    if (!keptFirst()) return WriteResult::Failed;
    std::size_t bytes = 0;
    const bool ok = storage.replaceWith(path, [&](const ListFileStorage::ContentSink& sink) {
        const std::function<bool(std::string_view)> counted = [&](std::string_view piece) {
            bytes += piece.size();
            return sink(piece);
        };
        bool changed = false;
        return writeListFilePass(text, content.text.start, plan, &counted, kWritePieceBytes, changed, 0, threads);
    });
    if (!ok) return WriteResult::Failed;
    if (before && after) {
        auto next = std::make_shared<ListLayout>();
        if (layoutAfterWrites(*before, state.songs, plan, *next)) {
            next->stamp = storage.lastStamp();
            next->byteCount = bytes;
            next->unicode = true;
            *after = std::move(next);
        }
    }
    return WriteResult::Written;
}


// The layout a save writes from. The file as this run last read or wrote it (its identity
// unchanged) is not read again: the layout kept then describes it. Otherwise, or when
// `readAnyway`, it is read; when someone else changed it since, or this run never read it,
// its songs and counts are merged into the state first. Nothing when the file exists but
// cannot be read: writing then would lose what it holds.
std::shared_ptr<const ListLayout> layoutForSave(PluginState& state, const Services& services, ListFileStorage& storage,
                                                FileTime now, bool readAnyway) {
    ListFileSync& sync = state.listFileSync;
    const std::u16string& path = *state.listFilePath;
    if (!readAnyway && sync.layout && sync.layout->stamp && sync.read && sync.stamp && *sync.stamp == *sync.layout->stamp) {
        const std::optional<FileStamp> onDisk = storage.currentStamp(path);
        if (onDisk && *onDisk == *sync.layout->stamp) return sync.layout;
    }
    ListRead read = readListWithLayout(path, storage, services.ansiToUtf16);
    if (read.status == ReadStatus::Failed) return nullptr;
    const std::optional<FileStamp> found = read.layout->stamp;
    const bool unchanged = sync.read && sync.stamp && found && *sync.stamp == *found;
    if (!unchanged && read.status == ReadStatus::Ok) {
        // Someone else's file, or one this run could not read at start: the same care.
        if (read.byteCount > 0 && (read.codePage || !holdsTotalAndSecs(*read.scan))) sync.keepAside = true;
        mergeListFile(*read.scan, state, now);
    }
    sync.read = true;
    bindListLayout(*read.layout, *read.scan, state.songs);
    sync.layout = read.layout;
    return read.layout;
}

enum class LayoutResult { Written, Unchanged, Failed, NeedsText };

// Writes the state onto the file the layout describes, as writeContent does onto its text;
// NeedsText when the layout cannot tell a line the write keeps (read the file, then try
// again). `written`, when given: the layout of what was written.
LayoutResult writeFromLayout(ListFileStorage& storage, const std::u16string& path, const ListLayout& layout,
                             const PluginState& state, FileTime now, bool onlyIfChanged, bool& keepAside,
                             std::vector<std::int32_t>& writtenAs, std::shared_ptr<const ListLayout>* written) {
    const ListFileWrites plan = planListFileWrites(state, now, writtenAs, layout.byteCount == 0);
    if (onlyIfChanged && layout.unicode) {
        bool changed = false;
        if (writeFromLayout(layout, state.songs, plan, nullptr, 0, changed, nullptr) == LayoutWrite::NeedsText)
            return LayoutResult::NeedsText;
        if (!changed) return LayoutResult::Unchanged;
    }
    if (keepAside) {
        // A file gone (or emptied) since it was read has nothing left to keep.
        if (layout.byteCount > 0 && !storage.keepAside(path)) return LayoutResult::Failed;
        keepAside = false;
    }
    auto next = std::make_shared<ListLayout>();
    LayoutWrite result = LayoutWrite::Refused;
    std::size_t bytes = 0;
    const bool ok = storage.replaceWith(path, [&](const ListFileStorage::ContentSink& sink) {
        const std::function<bool(std::string_view)> counted = [&](std::string_view piece) {
            bytes += piece.size();
            return sink(piece);
        };
        bool changed = false;
        result = writeFromLayout(layout, state.songs, plan, &counted, kWritePieceBytes, changed,
                                 written ? next.get() : nullptr);
        return result == LayoutWrite::Done;
    });
    if (result == LayoutWrite::NeedsText) return LayoutResult::NeedsText;
    if (!ok) return LayoutResult::Failed;
    if (written) {
        next->stamp = storage.lastStamp();
        next->byteCount = bytes;
        next->unicode = true;
        *written = std::move(next);
    }
    return LayoutResult::Written;
}

// A save from the layout, the file read first when the layout cannot tell it. keepLayout:
// the state keeps the layout of what was written, for the next save.
LayoutResult saveFromLayout(PluginState& state, const Services& services, ListFileStorage& storage, FileTime now,
                            bool onlyIfChanged, bool keepLayout, std::vector<std::int32_t>& writtenAs,
                            std::shared_ptr<const ListLayout>& used) {
    ListFileSync& sync = state.listFileSync;
    std::shared_ptr<const ListLayout> written;
    LayoutResult result = LayoutResult::NeedsText;
    for (bool readAnyway : {false, true}) {
        used = layoutForSave(state, services, storage, now, readAnyway);
        if (!used) return LayoutResult::Failed;
        result = writeFromLayout(storage, *state.listFilePath, *used, state, now, onlyIfChanged, sync.keepAside,
                                 writtenAs, keepLayout ? &written : nullptr);
        if (result != LayoutResult::NeedsText) break;
    }
    if (result == LayoutResult::NeedsText) return LayoutResult::Failed;
    // Written without a layout of it: none describes the file now.
    if (result == LayoutResult::Written) sync.layout = std::move(written);
    return result;
}

}  // namespace

bool writeFinalListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    if (!state.listFilePath) return false;
    const FileTime now = services.localNow();
    std::vector<std::int32_t> writtenAs;
    std::shared_ptr<const ListLayout> used;
    // The records go once it is written: no later save needs the layout of what it wrote.
    if (saveFromLayout(state, services, storage, now, false, false, writtenAs, used) != LayoutResult::Written) return false;
    forgetMergedSessions(state, storage);
    return true;
}

void forgetMergedSessions(PluginState& state, ListFileStorage& storage) {
    for (const std::u16string& record : state.listFileSync.mergedSessions) storage.removeFile(record);
    state.listFileSync.mergedSessions.clear();
}

bool saveListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    const bool written = writeFinalListFile(state, services, storage);
    releaseSongs(state.songs);
    state.listFileSync.layout.reset();  // it refers to the records by their values
    state.cleared.batches.clear();  // no undo outlives the run
    // The store is empty now: another save would write an empty list over this one.
    state.listFilePath.reset();
    return written;
}

bool snapshotListFile(PluginState& state, const Services& services, ListFileStorage& storage) {
    if (!state.listFilePath) return false;
    const FileTime now = services.localNow();
    std::vector<std::int32_t> writtenAs;
    std::shared_ptr<const ListLayout> used;
    const LayoutResult result = saveFromLayout(state, services, storage, now, true, true, writtenAs, used);
    if (result == LayoutResult::Failed) return false;
    // The dirty flags stay: they say what changed since the load, and the tick credits play
    // length to a registered song without setting the flag again.
    for (std::int32_t n = 0; n < state.songs.count(); ++n)
        state.songs.get(n)->listFileIndex = writtenAs[static_cast<std::size_t>(n)];
    // Nothing written: the file on disk is the one the layout describes, and it holds this content.
    rememberWritten(state, result == LayoutResult::Written ? storage.lastStamp() : used->stamp);
    state.listFileSync.written = contentDigest(state);
    forgetClearsUpTo(state.listFileSync, state.listFileSync.clears);
    forgetMergedSessions(state, storage);
    return true;
}

AutosavePlan prepareAutosave(const PluginState& state, const Services& services, ListFileStorage& storage,
                             AutosaveJob& job) {
    if (!state.listFilePath) return AutosavePlan::Nothing;
    const ListFileSync& sync = state.listFileSync;
    job.path = *state.listFilePath;
    job.now = services.localNow();
    const std::optional<FileStamp> onDisk =
        sync.read && sync.stamp ? storage.currentStamp(*state.listFilePath) : std::nullopt;
    if (!onDisk || *onDisk != *sync.stamp) {
        // Never read, or someone else wrote it since: the worker reads it (waiting out a lock
        // if need be) and this thread merges what it found, then writes the next turn.
        job.readForMerge = true;
        job.agedAt = sync.read ? sync.agedAt : job.now;
        return AutosavePlan::Worker;
    }
    if (sync.written && *sync.written == contentDigest(state)) return AutosavePlan::Nothing;

    job.expected = sync.stamp;
    // The layout of that file, for the worker to hand back the layout of what it writes.
    if (sync.layout && sync.layout->stamp == sync.stamp) job.layout = sync.layout;
    job.keepAside = sync.keepAside;
    job.clearsBefore = sync.clears;
    // The file holds what this run wrote last, and that differs from what it would write now.
    job.knownChanged = sync.written.has_value();
    job.snapshot.settings = state.settings;
    job.snapshot.totals = state.totals;
    job.snapshot.songs.reserve(state.songs.count());
    // No list where this run last found or wrote one: every song is written in full.
    const bool noList = !sync.stamp->exists;
    for (std::int32_t n = 0, i = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        auto copy = std::make_unique<SongRecord>();
        copy->serial = r.serial;
        copy->rating = r.rating;
        copy->newness = r.newness;
        copy->playCount = r.playCount;
        copy->playLength = r.playLength;
        copy->listFileIndex = r.listFileIndex;
        copy->dirty = r.dirty;
        const bool survives = survivesSave(r);
        if (survives && (noList || i != r.listFileIndex || r.dirty == 1)) {
            // Written in full: the worker needs every field. Other songs get their rating and
            // countdown only, so their texts stay behind.
            copy->title = r.title;
            copy->path = r.path;
            copy->pathHash = r.pathHash;
            copy->sizeKb = r.sizeKb;
            copy->songLength = r.songLength;
            copy->firstPlayed = r.firstPlayed;
            copy->lastPlayed = r.lastPlayed;
            copy->created = r.created;
        }
        if (survives) ++i;
        job.snapshot.songs.append(std::move(copy));
    }
    return AutosavePlan::Worker;
}

// The autosave already runs beside the player: it walks the text on its own thread only, so
// that it holds no more beside the text than it must (under Wine a thread takes a megabyte).
constexpr std::size_t kAutosaveThreads = 1;

AutosaveOutcome runAutosave(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi) {
    AutosaveOutcome outcome;
    ReadStatus status = ReadStatus::Failed;
    std::optional<CurrentContent> content = readForSave(job.path, storage, status);
    if (!content) return outcome;
    if (job.readForMerge) {
        outcome.kind = AutosaveOutcome::Kind::ReadForMerge;
        if (status != ReadStatus::Ok) {
            outcome.stamp = FileStamp{};  // no list: nothing to merge, the next write makes it
            return outcome;
        }
        const bool codePageText = dependsOnCodePage(content->text.text, content->byteCount);
        decodeForPass(*content, ansi);
        outcome.disk = std::make_shared<PluginState>();
        const ListFileScan scan(content->text.text, content->text.start, kSection, listFileSettingNames(),
                                kAutosaveThreads);
        const bool whole = readListFile(scan, *outcome.disk, job.agedAt);
        outcome.damaged = content->byteCount > 0 && (!whole || codePageText);
        outcome.wholeList = holdsWholeList(scan);
        outcome.stamp = storage.lastStamp();
        return outcome;
    }
    const std::optional<FileStamp> found = status == ReadStatus::Ok ? storage.lastStamp() : FileStamp{};
    if (!job.expected || !found || *found != *job.expected) {
        outcome.kind = AutosaveOutcome::Kind::ChangedOnDisk;
        return outcome;
    }
    decodeForPass(*content, ansi);
    const bool keepAside = job.keepAside;
    const WriteResult result = writeContent(storage, job.path, *content, job.snapshot, job.now, true, job.knownChanged,
                                            job.keepAside, outcome.writtenAs, kAutosaveThreads, job.layout.get(),
                                            &outcome.layout);
    outcome.keptAside = keepAside && !job.keepAside;
    switch (result) {
    case WriteResult::Failed: return outcome;
    case WriteResult::Written: outcome.kind = AutosaveOutcome::Kind::Written; break;
    case WriteResult::Unchanged: outcome.kind = AutosaveOutcome::Kind::Unchanged; break;
    }
    outcome.stamp = storage.lastStamp();
    // What the file holds now, for the next autosave to compare with.
    outcome.written.reserve(static_cast<std::size_t>(job.snapshot.songs.count()));
    for (std::int32_t n = 0; n < job.snapshot.songs.count(); ++n) {
        SongRecord& r = *job.snapshot.songs.get(n);
        r.listFileIndex = outcome.writtenAs[static_cast<std::size_t>(n)];
        outcome.written.push_back({r.serial, r.listFileIndex, r.rating, r.playCount, r.playLength});
    }
    outcome.digest = contentDigest(job.snapshot);
    // Freed here, beside the player: at 200,000 songs that is some 50 ms.
    releaseSongs(job.snapshot.songs);
    return outcome;
}

bool finishAutosave(PluginState& state, const AutosaveJob& job, const AutosaveOutcome& outcome) {
    ListFileSync& sync = state.listFileSync;
    // Once kept, a copy is never made again of the same file, whether or not the write went on.
    if (outcome.keptAside) sync.keepAside = false;
    switch (outcome.kind) {
    case AutosaveOutcome::Kind::Failed: return false;  // nothing marked: the next save writes it all
    case AutosaveOutcome::Kind::ChangedOnDisk: return true;  // read it and merge it, at once
    case AutosaveOutcome::Kind::ReadForMerge:
        if (outcome.damaged) sync.keepAside = true;
        if (!sync.read) sync.agedAt = job.agedAt;
        if (outcome.disk) mergeReadList(*outcome.disk, state, outcome.wholeList);
        sync.read = true;
        sync.stamp = outcome.stamp;
        sync.written.reset();
        // Written at once, unless this storage cannot tell the file's identity (then every
        // autosave would only read it again).
        return outcome.stamp.has_value();
    case AutosaveOutcome::Kind::Written:
    case AutosaveOutcome::Kind::Unchanged: break;
    }
    std::unordered_map<std::uint64_t, SongRecord*> live;
    live.reserve(static_cast<std::size_t>(state.songs.count()));
    for (std::int32_t n = 0; n < state.songs.count(); ++n) live.emplace(state.songs.get(n)->serial, state.songs.get(n));
    for (const AutosaveOutcome::Song& written : outcome.written) {
        const auto found = live.find(written.serial);
        if (found == live.end()) continue;  // removed meanwhile
        SongRecord& r = *found->second;
        r.listFileIndex = written.listFileIndex;
        r.syncedIn = sync.syncs + 1;
        if (written.listFileIndex < 0) continue;  // left out: its base stays (setBase)
        r.baseRating = written.rating;
        r.basePlayCount = written.playCount;
        r.basePlayLength = written.playLength;
    }
    sync.read = true;
    sync.stamp = outcome.stamp;
    // Written: the layout of what the worker wrote, if it could tell it; unchanged: the file
    // is the one the layout already describes.
    if (outcome.kind == AutosaveOutcome::Kind::Written) sync.layout = outcome.layout;
    ++sync.syncs;
    sync.base = job.snapshot.totals;
    sync.written = outcome.digest;
    forgetClearsUpTo(sync, job.clearsBefore);
    return false;
}
