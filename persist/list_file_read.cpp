#include "persist/list_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "model/list_file_keys.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"
#include "persist/list_read_rules.h"
#include "persist/list_text_pieces.h"
#include "persist/session_record.h"

using namespace list_file_detail;
using namespace list_read;

namespace {

// The scan as the reader's rules ask it. Each copy keeps its own cursor into the scan, so
// that copies may read one scan on several threads at once.
class ScanSource {
public:
    explicit ScanSource(const ListFileScan& scan) : scan(scan) {}
    ScanSource(const ScanSource& other) : scan(other.scan) {}
    using Group = const ListFileScan::Group*;
    Group group(std::uint32_t g) const { return scan.findGroup(g, cursor); }
    // The room a group's text takes at most.
    std::size_t groupTextRoom(std::uint32_t g, GroupKey key) const {
        const auto stored = scan.groupValue(scan.findGroup(g, cursor), key, cursor);
        return stored ? stored->size() : 0;
    }
    std::u16string_view groupText(Group g, GroupKey key, std::size_t maxUnits) const {
        const auto stored = scan.groupValue(g, key, cursor);
        if (!stored) return {};
        return stripProfileQuotes(*stored).substr(0, maxUnits);
    }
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
        return profileInt(scan.groupValue(g, key, cursor), fallback);
    }
    std::u16string groupString(Group g, GroupKey key, std::size_t maxUnits) const {
        return profileString(scan.groupValue(g, key, cursor), {}, maxUnits);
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
    mutable ListFileScan::Cursor cursor;
};

}  // namespace

bool readListFile(const ListFileScan& scan, PluginState& state, FileTime now, std::size_t pieces,
                  std::vector<std::unique_ptr<SongRecord>>* made) {
    return fillFromList(ScanSource(scan), state, now, pieces, made);
}


bool holdsWholeList(const ListFileScan& scan) {
    if (!scan.setting(kTotalKey) || !scan.setting(kSavedMinutesKey)) return false;
    // Read as the reader reads it: a negative total holds no group.
    const std::int32_t count = std::min(static_cast<std::int32_t>(profileInt(scan.setting(kTotalKey), 0)), kMaxListFileSongs);
    for (std::int32_t i = 0; i < count; ++i) {
        const ListFileScan::Group* g = scan.findGroup(static_cast<std::uint32_t>(i));
        if (!g || !scan.groupValue(g, GroupKey::path) || !scan.groupValue(g, GroupKey::createdl)) return false;
    }
    return true;
}


ListFileScan scanListText(const DecodedUnits& text) {
    return ListFileScan(text.text, text.start, kSection, listFileSettingNames());
}


bool holdsWholeList(const std::u16string& path, ListFileStorage& storage, const AnsiDecoder& ansi) {
    const ListRead read = readListWithLayout(path, storage, ansi);
    return read.status == ReadStatus::Ok && holdsWholeList(*read.scan);
}


namespace list_file_detail {

bool holdsTotalAndSecs(const ListFileScan& scan) {
    return scan.setting(kTotalKey).has_value() && scan.setting(kSavedMinutesKey).has_value();
}


void readNoList(PluginState& state, FileTime now) {
    readListFile(ListFileScan(std::u16string_view(), 0, kSection, listFileSettingNames(), 1), state, now);
}


void setBase(SongRecord& r) {
    r.baseRating = r.rating;
    r.basePlayCount = r.playCount;
    r.basePlayLength = r.playLength;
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


}  // namespace list_file_detail

namespace {

// Makes records on a thread of its own, each with room for a title and a path of the lengths
// handed over, in the order handed over, into `made`: for groups 0, 1, ... of a list, while
// the read and the walk go on. Under Wine the platform's heap serves one thread at a time, so
// one thread makes them all, and the walk, which makes few blocks, is hardly held up. Making
// ahead only saves time: when it fails (no thread, no memory), the records not made are made
// where they are needed.
class RecordMaker {
public:
    struct Room {
        std::size_t title = 0, path = 0;
    };

    explicit RecordMaker(std::vector<std::unique_ptr<SongRecord>>& made) : made(made) {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            failed = true;
        }
    }
    RecordMaker(const RecordMaker&) = delete;
    RecordMaker& operator=(const RecordMaker&) = delete;
    ~RecordMaker() {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            failed = true;  // what is still to make is made where it is needed
            ended = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
    }

    void add(std::vector<Room>&& rooms) {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (failed) return;
            pending.insert(pending.end(), rooms.begin(), rooms.end());
        }
        wake.notify_one();
    }
    // A read that starts over: what was made for the read before goes.
    void restart() {
        std::vector<std::unique_ptr<SongRecord>> dropped;
        const std::lock_guard<std::mutex> hold(mutex);
        pending.clear();
        dropped.swap(made);
        ++generation;
    }
    // Returns once everything handed over is made, or making gave up.
    void finish() {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            ended = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
    }

private:
    void run() {
        for (;;) {
            std::vector<Room> rooms;
            std::uint64_t madeFor = 0;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return failed || ended || !pending.empty(); });
                if (failed || pending.empty()) return;
                rooms.swap(pending);
                madeFor = generation;
            }
            std::vector<std::unique_ptr<SongRecord>> batch;
            try {
                batch.reserve(rooms.size());
                for (const Room& room : rooms) {
                    auto record = std::make_unique<SongRecord>();
                    record->title.reserve(room.title);
                    record->path.reserve(room.path);
                    batch.push_back(std::move(record));
                }
                const std::lock_guard<std::mutex> hold(mutex);
                if (madeFor != generation) continue;  // of a read given up; freed out here
                made.reserve(made.size() + batch.size());
                for (auto& record : batch) made.push_back(std::move(record));
            } catch (const std::bad_alloc&) {
                const std::lock_guard<std::mutex> hold(mutex);
                failed = true;
                pending.clear();
                return;
            }
        }
    }

    std::vector<std::unique_ptr<SongRecord>>& made;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Room> pending;
    std::uint64_t generation = 0;
    bool ended = false, failed = false;
    std::thread thread;  // last: it starts once everything it uses is made
};

}  // namespace

namespace list_file_detail {

ListRead readListWithLayout(const std::u16string& path, ListFileStorage& storage, const AnsiDecoder& ansi,
                            std::size_t pieces, bool makeRecords) {
    ListRead read;
    std::optional<ListLayoutRecorder> recorder;
    // With makeRecords: after each piece the rooms of the groups found are looked up, in turn
    // from group 0, and a thread of its own makes the records for them while later pieces are
    // read and walked.
    std::optional<RecordMaker> maker;
    std::uint32_t looked = 0;  // the next group to look up
    ListFileScan::Cursor cursor;
    const auto fresh = [&] {
        recorder.reset();
        read.scan.emplace(kSection, listFileSettingNames(), pieces);
        read.layout = std::make_shared<ListLayout>();
        recorder.emplace(*read.layout, kSection);
        // The layout comes out of the scan's own walks of each piece, on the same cores.
        read.scan->recordLayout(*recorder);
        if (maker) maker->restart();
        looked = 0;
        cursor = {};
    };
    fresh();
    // Groups in turn while each has its title and path: those are the first of their names
    // (the scan keeps no later one), so their lengths are final. A group cut by the end of a
    // piece is looked up again after the next; the first one missing (a hand-edited list)
    // ends it, and the records from there on are made once the read is done.
    const auto lookUpRooms = [&] {
        std::vector<RecordMaker::Room> found;
        for (; looked < static_cast<std::uint32_t>(kMaxListFileSongs); ++looked) {
            const ListFileScan::Group* group = read.scan->findGroup(looked, cursor);
            const auto title = read.scan->groupValue(group, GroupKey::title, cursor);
            const auto path = read.scan->groupValue(group, GroupKey::path, cursor);
            if (!title || !path) break;
            found.push_back({title->size(), path->size()});
        }
        if (found.empty()) return;
        if (!maker) maker.emplace(read.made);
        maker->add(std::move(found));
    };
    ListTextPieces text(
        ansi,
        [&](std::u16string_view piece, std::size_t start, bool last) {
            read.scan->add(piece, start, last);
            // A small piece, or the last, leaves nothing to make the records beside.
            if (makeRecords && (maker || (!last && piece.size() - start >= kMakeRecordsAheadUnits))) lookUpRooms();
        },
        fresh);
    read.status = storage.readPieces(path, kListReadPieceBytes, text);
    if (read.status == ReadStatus::Ok) {
        text.finish();
        if (maker) maker->finish();
    }
    maker.reset();  // a read that failed leaves what was made to go with it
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

}  // namespace list_file_detail

namespace {

// How much of a list a copy of it holds at once.
constexpr std::size_t kCopyPieceBytes = 4u << 20;

// Hands each piece read on to a save's sink as it comes.
class CopyPieces : public ListFileStorage::PieceReader {
public:
    explicit CopyPieces(const ListFileStorage::ContentSink& sink) : sink(sink) {}
    bool refused = false;

    void begin(std::uint64_t) override {
        // A read that starts over once bytes went out cannot take them back.
        if (sent) refused = true;
    }
    char* room(std::size_t bytes) override {
        buffer.resize(bytes);
        return buffer.data();
    }
    void took(std::size_t bytes) override {
        if (refused || bytes == 0) return;
        sent = true;
        if (!sink(std::string_view(buffer.data(), bytes))) refused = true;
    }

private:
    const ListFileStorage::ContentSink& sink;
    std::string buffer;
    bool sent = false;
};


struct KeptSession {
    std::u16string path;
    SessionRecord record;
};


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
        // The list is the run's own finished save, put in place by a start that was cut off
        // before it could remove the record: it holds the run already.
        if (record->saveStamp && listNow && *listNow == *record->saveStamp) {
            storage.removeFile(file.path);
            continue;
        }
        // A list gone since (renamed by hand) is no list the save could be wrong about.
        const bool sameList = listNow && (!listNow->exists || (record->base && *record->base == *listNow));
        if (!record->save.empty() && sameList &&
            holdsWholeList(record->save, storage, services.ansiToUtf16) && storage.adoptSave(path, record->save)) {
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
        if (holdsWholeList(save.path, storage, services.ansiToUtf16) && storage.adoptSave(path, save.path)) break;
    }
    return kept;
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

bool copyListFile(ListFileStorage& storage, const std::u16string& from, const std::u16string& to,
                  const std::optional<FileStamp>& expected) {
    return storage.replaceWith(to, [&](const ListFileStorage::ContentSink& sink) {
        CopyPieces pieces(sink);
        if (storage.readPieces(from, kCopyPieceBytes, pieces) != ReadStatus::Ok || pieces.refused) return false;
        return !expected || storage.lastStamp() == expected;
    });
}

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
        ListRead read = readListWithLayout(path, storage, services.ansiToUtf16, 0, true);
        const ReadStatus status = read.status;
        sync.agedAt = services.localNow();
        if (status == ReadStatus::Ok) {
            const std::size_t fileBytes = read.byteCount;
            const bool whole = readListFile(*read.scan, state, sync.agedAt, 0, &read.made);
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
            // No list: a first start, or a list lost between a crash and a rename. Our backup or
            // a save that was written whole but never put in place then still holds it; it is
            // put back in place at once, so that the list and what it holds beyond our keys
            // are there again whatever happens next. Both are read and copied in pieces, as
            // the list is.
            bool earlier = false, restored = false;
            for (const std::u16string& copy : storage.earlierCopies(path)) {
                ListRead found = readListWithLayout(copy, storage, services.ansiToUtf16);
                if (found.status != ReadStatus::Ok || !holdsWholeList(*found.scan)) continue;
                earlier = true;
                restored = copyListFile(storage, copy, path, found.layout->stamp);
                readListFile(*found.scan, state, sync.agedAt);
                if (restored) {
                    // The copy's bytes are the list's now: its layout describes the list.
                    bindListLayout(*found.layout, *found.scan, state.songs);
                    found.layout->stamp = storage.lastStamp();
                    sync.layout = std::move(found.layout);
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

