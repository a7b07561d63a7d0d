#include "persist/list_file_autosave.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "model/list_file_keys.h"
#include "persist/list_file_pass.h"
#include "persist/list_layout.h"
#include "persist/list_read_rules.h"
#include "persist/list_text_pieces.h"

using namespace list_file_detail;
using namespace list_read;

namespace {

// How much of the list the worker's write reads at once. It walks each piece on its own
// thread only, so a few megabytes read as fast as more and keep the peak of an autosave low.
constexpr std::size_t kWriteReadPieceBytes = 4u << 20;

enum class ExpectedRead { Read, Moved, Failed };

// Tells the reader's owner the file's size before the first piece, and again when a read
// starts over.
class SizedRead : public ListFileStorage::PieceReader {
public:
    SizedRead(ListFileStorage::PieceReader& inner, std::function<void(std::uint64_t fileBytes)> onBegin)
        : inner(inner), onBegin(std::move(onBegin)) {}
    void begin(std::uint64_t fileBytes) override {
        onBegin(fileBytes);
        inner.begin(fileBytes);
    }
    char* room(std::size_t bytes) override { return inner.room(bytes); }
    void took(std::size_t bytes) override { inner.took(bytes); }

private:
    ListFileStorage::PieceReader& inner;
    std::function<void(std::uint64_t)> onBegin;
};

// One read of the list for the worker's write, its text handed to `lines` piece by piece as
// it comes, `onBegin` told the size at the start of each read (a read may start over). Moved:
// the file read is not the one the job expects, so what was handed on is void. `unicode`: the
// file is UTF-16 LE already.
ExpectedRead readExpected(const AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi,
                          const ListTextPieces::TextSink& lines, std::function<void(std::uint64_t)> onBegin,
                          bool& unicode) {
    ListTextPieces text(ansi, lines);
    SizedRead sized(text, std::move(onBegin));
    const ReadStatus status = storage.readPieces(job.path, kWriteReadPieceBytes, sized);
    if (status == ReadStatus::Failed) return ExpectedRead::Failed;
    const std::optional<FileStamp> found = status == ReadStatus::Ok ? storage.lastStamp() : FileStamp{};
    if (!found || *found != *job.expected) return ExpectedRead::Moved;
    if (status == ReadStatus::Ok) text.finish();
    unicode = status == ReadStatus::Ok && text.utf16le();
    return ExpectedRead::Read;
}

enum class WriteResult { Written, Unchanged, ChangedOnDisk, Failed };

// Writes the snapshot onto the file the job expects, read in pieces and walked by the one
// writer as they come, so that the worker never holds the list in one block. A dry walk first
// tells whether a UTF-16 file already holds it all (an ANSI or UTF-8 one is rewritten even so,
// so that it turns into UTF-16 before a title outside the code page can be lost), unless the
// job knows it changed; the write reads the file again inside the storage's producer, which a
// storage may call more than once. Each read checks the file's identity. writtenAs: the group
// each record is written to. keepAside: the file is copied aside before any of the new file
// goes out (ListFileStorage::keepAside), and the flag cleared once it was; when no copy can
// be made nothing is written. A file gone (or emptied) since has nothing left to keep: the
// write goes on, and what it writes is ours. When the job has the layout of the file, `after`
// becomes the layout of what was written, when it can be told from that.
WriteResult writeStreamed(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi,
                          std::vector<std::int32_t>& writtenAs, std::shared_ptr<const ListLayout>& after) {
    ListFileWrites plan = planListFileWrites(job.snapshot, job.now, writtenAs);
    std::vector<bool> fullAsPlanned(plan.groups.size());
    for (std::size_t g = 0; g < plan.groups.size(); ++g) fullAsPlanned[g] = plan.groups[g].full;
    // A file without a song (gone, or emptied, since this run read it) gets every key of each.
    const auto planFor = [&](bool empty) {
        for (std::size_t g = 0; g < plan.groups.size(); ++g) plan.groups[g].full = empty || fullAsPlanned[g];
    };

    if (!job.knownChanged) {
        std::optional<ListTextWriter> dry;
        bool unicode = false;
        const ExpectedRead read = readExpected(
            job, storage, ansi,
            [&](std::u16string_view text, std::size_t start, bool last) {
                if (!dry->changed()) dry->add(text, start, last);  // the rest cannot change the answer
            },
            [&](std::uint64_t) { dry.emplace(plan, nullptr, 0); }, unicode);
        if (read == ExpectedRead::Failed) return WriteResult::Failed;
        if (read == ExpectedRead::Moved) return WriteResult::ChangedOnDisk;
        if (unicode && !dry->finish()) return WriteResult::Failed;
        if (unicode && !dry->changed()) return WriteResult::Unchanged;
    }

    bool moved = false;
    std::size_t bytes = 0;
    const bool ok = replaceCounting(storage, job.path, bytes, [&](const ListFileStorage::ContentSink& sink) {
        std::optional<ListTextWriter> writer;
        bool spoilt = false;
        bool unicode = false;
        const ExpectedRead read = readExpected(
            job, storage, ansi,
            [&](std::u16string_view text, std::size_t start, bool last) {
                if (!spoilt) writer->add(text, start, last);
            },
            [&](std::uint64_t fileBytes) {
                // A read that starts over once bytes went out cannot take them back: this write
                // is given up, and the next autosave writes it all again.
                if (bytes > 0) {
                    spoilt = true;
                } else if (job.keepAside) {
                    // Kept before any of the new file goes out; an empty file has nothing to keep.
                    if (fileBytes > 0 && !storage.keepAside(job.path)) spoilt = true;
                    else job.keepAside = false;
                }
                planFor(fileBytes == 0);
                writer.emplace(plan, &sink, kWritePieceBytes);
            },
            unicode);
        moved = read == ExpectedRead::Moved;
        if (read != ExpectedRead::Read || spoilt) return false;
        if (!writer) {
            // No file: nothing to read, nothing to keep.
            job.keepAside = false;
            planFor(true);
            writer.emplace(plan, &sink, kWritePieceBytes);
        }
        return writer->finish();
    });
    if (moved) return WriteResult::ChangedOnDisk;
    if (!ok) return WriteResult::Failed;
    if (job.layout) {
        auto next = std::make_shared<ListLayout>();
        if (layoutAfterWrites(*job.layout, job.snapshot.songs, plan, *next)) {
            next->stamp = storage.lastStamp();
            next->byteCount = bytes;
            next->unicode = true;
            after = std::move(next);
        }
    }
    return WriteResult::Written;
}

}  // namespace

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


namespace {

// The autosave already runs beside the player: it walks the text on its own thread only, so
// that it holds no more beside the text than it must (under Wine a thread takes a megabyte).
constexpr std::size_t kAutosaveThreads = 1;

// The list read for a merge, a piece at a time as the start reads it, so that no block of
// the list's size is needed: the records it holds, and the layout of the rest tied to those
// records, for the state's thread to merge. The scan's copies of the values are freed here,
// beside the player.
AutosaveOutcome readForMerge(const AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi) {
    AutosaveOutcome outcome;
    ListRead read = readListWithLayout(job.path, storage, ansi, kAutosaveThreads);
    if (read.status == ReadStatus::Failed) return outcome;
    outcome.kind = AutosaveOutcome::Kind::ReadForMerge;
    outcome.readLayout = std::move(read.layout);
    if (read.status != ReadStatus::Ok) {
        outcome.stamp = FileStamp{};  // no list: nothing to merge, the next write makes it
        return outcome;
    }
    outcome.disk = std::make_shared<PluginState>();
    const bool whole = readListFile(*read.scan, *outcome.disk, job.agedAt, kAutosaveThreads);
    outcome.damaged = read.byteCount > 0 && (!whole || read.codePage);
    outcome.wholeList = holdsWholeList(*read.scan);
    bindListLayout(*outcome.readLayout, *read.scan, outcome.disk->songs, kAutosaveThreads);
    read.scan.reset();
    outcome.stamp = outcome.readLayout->stamp;
    return outcome;
}

// The worker's write: the snapshot onto the file the job expects, and what the state's
// thread needs of it.
AutosaveOutcome writeSnapshot(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi) {
    AutosaveOutcome outcome;
    if (!job.expected) {
        outcome.kind = AutosaveOutcome::Kind::ChangedOnDisk;
        return outcome;
    }
    const bool keepAside = job.keepAside;
    const WriteResult result = writeStreamed(job, storage, ansi, outcome.writtenAs, outcome.layout);
    outcome.keptAside = keepAside && !job.keepAside;
    switch (result) {
    case WriteResult::Failed: return outcome;
    case WriteResult::ChangedOnDisk: outcome.kind = AutosaveOutcome::Kind::ChangedOnDisk; return outcome;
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

}  // namespace

AutosaveOutcome runAutosave(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi) {
    if (job.readForMerge) return readForMerge(job, storage, ansi);
    return writeSnapshot(job, storage, ansi);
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
        if (outcome.disk) mergeReadList(*outcome.disk, state, outcome.wholeList, outcome.readLayout.get());
        sync.read = true;
        sync.stamp = outcome.stamp;
        sync.written.reset();
        // The file merged, now told by the store's records: the next save writes from it.
        sync.layout = outcome.readLayout;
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

