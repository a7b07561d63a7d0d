#include "persist/list_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "persist/ini_rules.h"
#include "persist/list_file_internal.h"
#include "model/list_file_keys.h"
#include "persist/list_file_pass.h"
#include "persist/list_read_rules.h"

using namespace list_file_detail;
using namespace list_read;

namespace list_file_detail {

void forgetClearsUpTo(ListFileSync& sync, std::uint64_t order) {
    auto& cleared = sync.cleared;
    cleared.erase(std::remove_if(cleared.begin(), cleared.end(),
                                 [order](const ClearedSong& c) { return c.order <= order; }),
                  cleared.end());
    if (cleared.empty()) cleared.shrink_to_fit();
}


bool survivesSave(const SongRecord& r) { return (r.newness != 0 && r.rating > 3) || r.rating > 5; }

}  // namespace list_file_detail

namespace {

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

}  // namespace

namespace list_file_detail {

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

}  // namespace list_file_detail

ListFileWrites planListFileWrites(const PluginState& state, FileTime now, std::vector<std::int32_t>& writtenAs,
                                  bool everyGroupWhole) {
    ListFileWrites plan;
    plan.section = kSection;
    const auto put = [](auto& list, std::u16string_view key, std::int32_t value) {
        list.emplace_back(key, std::u16string(Decimal(value).view()));
    };
    const ViewSettings& s = state.settings;
    put(plan.head, kSortDirectionKey, s.sortDirection);
    put(plan.head, kSortColumnKey, s.sortColumn);
    for (const ShowKey& show : kShowKeys) put(plan.head, show.key, s.*show.shown ? 1 : 0);
    if (s.widthsDirty) {
        for (int k = 0; k < kColumnCount; ++k)
            put(plan.head, kWidthKeys[static_cast<std::size_t>(k)], s.widths[static_cast<std::size_t>(k)]);
    }
    put(plan.head, kPlayTimeKey, state.totals.playTime);
    put(plan.head, kPlaysKey, state.totals.plays);

    writtenAs.assign(static_cast<std::size_t>(state.songs.count()), -1);
    plan.groups.reserve(static_cast<std::size_t>(state.songs.count()));  // grown once, not copied as it grows
    for (std::int32_t n = 0; n < state.songs.count(); ++n) {
        const SongRecord& r = *state.songs.get(n);
        if (!survivesSave(r)) continue;
        const auto i = static_cast<std::int32_t>(plan.groups.size());
        plan.groups.push_back({&r, everyGroupWhole || i != r.listFileIndex || r.dirty == 1});
        writtenAs[static_cast<std::size_t>(n)] = i;
    }
    put(plan.tail, kTotalKey, static_cast<std::int32_t>(plan.groups.size()));
    // Last, so that a change of the save time alone is no change of content.
    put(plan.tail, kSavedMinutesKey, static_cast<std::int32_t>(static_cast<std::uint32_t>(minutesOf(now))));
    return plan;
}


namespace {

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
    const bool ok = replaceCounting(storage, path, bytes, [&](const ListFileStorage::ContentSink& sink) {
        bool changed = false;
        result = writeFromLayout(layout, state.songs, plan, &sink, kWritePieceBytes, changed,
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

