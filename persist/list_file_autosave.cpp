#include "persist/list_file_autosave.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "model/list_file_keys.h"
#include "persist/list_file_pass.h"
#include <unordered_map>

#include "persist/list_read_rules.h"

using namespace list_file_detail;
using namespace list_read;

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
    const bool ok = replaceCounting(storage, path, bytes, [&](const ListFileStorage::ContentSink& sink) {
        bool changed = false;
        return writeListFilePass(text, content.text.start, plan, &sink, kWritePieceBytes, changed, 0, threads);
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
    const bool whole = readListFile(*read.scan, *outcome.disk, job.agedAt);
    outcome.damaged = read.byteCount > 0 && (!whole || read.codePage);
    outcome.wholeList = holdsWholeList(*read.scan);
    bindListLayout(*outcome.readLayout, *read.scan, outcome.disk->songs);
    read.scan.reset();
    outcome.stamp = outcome.readLayout->stamp;
    return outcome;
}

}  // namespace

AutosaveOutcome runAutosave(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi) {
    if (job.readForMerge) return readForMerge(job, storage, ansi);
    AutosaveOutcome outcome;
    ReadStatus status = ReadStatus::Failed;
    std::optional<CurrentContent> content = readForSave(job.path, storage, status);
    if (!content) return outcome;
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

