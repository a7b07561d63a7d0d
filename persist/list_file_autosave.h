#pragma once
// The autosave's job: what it takes from the state, what it does on the worker's thread and
// what it hands back, in halves (see list_file.h for the list file itself).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/file_stamp.h"
#include "model/plugin_state.h"
#include "model/services.h"
#include "persist/ini_codec.h"
#include "persist/list_file.h"

// The autosave in halves, so that reading, writing and replacing the file run on a thread of
// their own. prepareAutosave takes what the save writes from the state, on the thread that
// owns it; runAutosave writes it, on any thread, touching nothing but the job; finishAutosave,
// back on the state's thread, marks the records as written. A list this run never read, or
// one someone else wrote since, is first read on the worker and merged on the state's thread,
// and written by the next job.
struct AutosaveJob {
    std::u16string path;
    FileTime now;
    PluginState snapshot;  // settings, totals, and copies of the records (texts only where written in full)
    std::optional<FileStamp> expected;  // the file as this run last read or wrote it
    std::uint64_t digest = 0;
    bool knownChanged = false;  // no need to find out whether the file already holds it
    bool readForMerge = false;  // only read the list, aged at agedAt, for a merge
    FileTime agedAt;
    bool keepAside = false;  // the file is kept aside before it is written over (cleared once kept)
    std::uint64_t clearsBefore = 0;  // the songs cleared before this snapshot: a write forgets them
    std::shared_ptr<const ListLayout> layout;  // of the file expected, when the state has it
};

enum class AutosavePlan {
    Nothing,  // no path, or nothing changed on a file nobody touched: no read, no write
    Worker,   // the job is ready for the worker
};

struct AutosaveOutcome {
    enum class Kind { Written, Unchanged, ChangedOnDisk, ReadForMerge, Failed } kind = Kind::Failed;
    std::vector<std::int32_t> writtenAs;  // per snapshot record, as applyListFileWrites answers
    std::optional<FileStamp> stamp;
    std::uint64_t digest = 0;  // of what the file holds now
    std::shared_ptr<PluginState> disk;  // ReadForMerge: the list as read (none: there was no list)
    bool damaged = false;    // ReadForMerge: the list read is to be kept aside before a write over it
    bool keptAside = false;  // the file was kept aside, whatever became of the write
    bool wholeList = false;             // ReadForMerge: what mergeReadList needs to know of it
    // ReadForMerge: the layout of the list read (or of no file), tied to disk's records until
    // the merge ties it to the state's; none when the read could not tell it.
    std::shared_ptr<ListLayout> readLayout;
    // Written or Unchanged: what the file now holds of each snapshot record. The snapshot's
    // records are freed on the thread that wrote them; the state's thread needs only these.
    struct Song {
        std::uint64_t serial = 0;
        std::int32_t listFileIndex = -1, rating = 0, playCount = 0, playLength = 0;
    };
    std::vector<Song> written;
    // Written: the layout of what was written (none when it could not be told), for the next
    // save to write from without reading the file.
    std::shared_ptr<const ListLayout> layout;
};

AutosavePlan prepareAutosave(const PluginState& state, const Services& services, ListFileStorage& storage,
                             AutosaveJob& job);
AutosaveOutcome runAutosave(AutosaveJob& job, ListFileStorage& storage, const AnsiDecoder& ansi);
// Takes the outcome into the state without touching the file: a failed write changes nothing
// (the next save writes it all again); a list read for a merge is merged, and the state keeps
// the layout of that file, for the next save to write from without reading it. True when
// another job should start at once: the file changed on disk while the worker wrote (it is
// read and merged first), or a merge is waiting to be written.
bool finishAutosave(PluginState& state, const AutosaveJob& job, const AutosaveOutcome& outcome);
