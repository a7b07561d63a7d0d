#include "persist/autosave_worker_win32.h"

#include <atomic>
#include <optional>
#include <vector>

#include "persist/list_file_storage_win32.h"
#include "persist/session_record.h"

namespace {

AutosaveWorker::StorageFactory storageFactory = nullptr;

std::unique_ptr<ListFileStorage> makeStorage() {
    if (storageFactory) return storageFactory();
    return std::make_unique<Win32ListFileStorage>();
}

// Quit's save, shared by the player's thread and the thread that writes: whichever lets go
// last frees it. Above `guard` the writer's alone once it runs; the rest below is shared.
// The list's part of the state is not in here but in the writer's job, so that its records
// are freed on that thread once the save has ended, beside the player.
struct QuitSave {
    Services services;
    std::u16string path;  // the list's
    std::unique_ptr<ListFileStorage> storage;
    WorkerThread<AutosaveWrite> running;  // a write of the autosave still running
    std::shared_ptr<PluginState> retired;
    std::atomic<ULONGLONG> lockSince{0};  // when the save began waiting out a lock

    SRWLOCK guard = SRWLOCK_INIT;
    bool finished = false, written = false, callerLeft = false, kept = false;
    DWORD error = 0;
    std::string recordBytes;  // the run as a record, for what the list holds now
    std::u16string record;    // the record written, or empty
    std::vector<std::u16string> merged;  // earlier runs' records, which this run's replaces
};

class Guard {
public:
    explicit Guard(SRWLOCK& lock) : lock(lock) { AcquireSRWLockExclusive(&lock); }
    ~Guard() { ReleaseSRWLockExclusive(&lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    SRWLOCK& lock;
};

// Writes the record (again, under its name) with what it says now; under the guard.
bool putRecord(QuitSave& q, ListFileStorage& storage) {
    if (!storage.writeSessionRecord(q.path, q.recordBytes, q.record)) return false;
    // This run's record holds what it took in of earlier ones.
    for (const std::u16string& earlier : q.merged) storage.removeFile(earlier);
    q.merged.clear();
    return true;
}

void runQuitSave(QuitSave& q, PluginState& state) noexcept {
    try {
        if (q.running.busy()) {
            // Never two writers: the autosave's write ends first, and is taken in.
            if (std::optional<AutosaveWrite> write = q.running.take()) {
                finishAutosave(state, *write->job, write->outcome);
                const auto kind = write->outcome.kind;
                if (kind == AutosaveOutcome::Kind::Written || kind == AutosaveOutcome::Kind::Unchanged)
                    forgetMergedSessions(state, *q.storage);
                q.retired = std::move(write->outcome.disk);
            }
            const Guard guard(q.guard);
            // What this run added is now counted from what that write left.
            q.recordBytes = sessionRecordBytes(state, q.services.localNow());
            if (!q.record.empty()) putRecord(q, *q.storage);
        }
        q.retired.reset();
        const bool ok = writeFinalListFile(state, q.services, *q.storage);
        const Guard guard(q.guard);
        q.finished = true;
        q.written = ok;
        if (ok) {
            if (!q.record.empty()) q.storage->removeFile(q.record);
            q.record.clear();
        } else {
            q.error = q.storage->lastFailure() ? q.storage->lastFailure() : ERROR_GEN_FAILURE;
            const std::u16string kept = q.storage->keptSave();
            q.kept = !kept.empty();
            q.recordBytes = sessionRecordBytes(state, q.services.localNow(), kept,
                                               kept.empty() ? std::nullopt : q.storage->currentStamp(kept));
            // The caller writes the record unless it has left already.
            if (!q.record.empty() || q.callerLeft) putRecord(q, *q.storage);
        }
    } catch (...) {
        const Guard guard(q.guard);
        q.finished = true;
        q.error = ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The list's part of the state, records and all, into an empty one; moves only, so nothing
// throws once it has begun.
void moveListPart(PluginState& from, PluginState& to) {
    to.listFilePath = std::move(from.listFilePath);
    from.listFilePath.reset();
    to.listFileSync = std::move(from.listFileSync);
    from.listFileSync = ListFileSync{};
    to.settings = from.settings;
    to.totals = from.totals;
    to.songs = std::move(from.songs);  // the records' array changes hands, not each record
}

}  // namespace

AutosaveWorker::StorageFactory AutosaveWorker::setStorageFactory(StorageFactory factory) noexcept {
    const StorageFactory previous = storageFactory;
    storageFactory = factory;
    return previous;
}

AutosaveWorker::~AutosaveWorker() = default;

bool AutosaveWorker::start(std::unique_ptr<AutosaveJob> newJob, AnsiDecoder ansi) noexcept {
    if (busy() || !newJob) return false;
    try {
        AutosaveWrite next{std::move(newJob), makeStorage(), {}};
        // Without a thread the caller writes on its own, and the job goes unrun.
        return writer.start(
            [next = std::move(next), ansi = std::move(ansi), leftover = std::move(retired)]() mutable noexcept {
                // Records an earlier job read and the merge left over: freed here, not on the
                // player's thread.
                leftover.reset();
                try {
                    next.outcome = runAutosave(*next.job, *next.storage, ansi);
                } catch (...) {
                    next.outcome = AutosaveOutcome{};  // out of memory: a failed write, tried again later
                }
                return std::move(next);
            },
            NoThread::Refuse);
    } catch (...) {
        return false;
    }
}

AutosaveWorker::QuitResult AutosaveWorker::saveAtQuit(PluginState& state, const Services& services,
                                                      DWORD waitMilliseconds, DWORD lockMilliseconds) noexcept {
    QuitResult result;
    if (!state.listFilePath) {
        collect(state, true);
        releaseSongs(state.songs);
        return result;
    }
    std::shared_ptr<QuitSave> q;
    std::unique_ptr<PluginState> listPart;
    try {
        result.path = *state.listFilePath;
        q = std::make_shared<QuitSave>();
        q->services = services;
        q->path = result.path;
        q->storage = makeStorage();
        QuitSave* shared = q.get();  // the storage is the block's own: it never outlives it
        q->storage->keepUnplacedSaves([shared] {
            ULONGLONG none = 0;
            shared->lockSince.compare_exchange_strong(none, GetTickCount64());
        });
        q->recordBytes = sessionRecordBytes(state, services.localNow(), {}, std::nullopt, &result.changes);
        q->merged = state.listFileSync.mergedSessions;
        listPart = std::make_unique<PluginState>();
        // Nothing below throws: the list's part and the running write go to the block.
        moveListPart(state, *listPart);
        q->running = std::move(writer);
        q->retired = std::move(retired);
    } catch (...) {
        // No room to hand over: the save as it always was, on this thread.
        result.changes = sessionHasChanges(state);
        collect(state, true);
        try {
            result.written = saveListFile(state, services, *makeStorage());
        } catch (...) {
            releaseSongs(state.songs);
            state.listFilePath.reset();
        }
        return result;
    }
    // The job owns the list's part, so its records go on the save's thread once it has ended:
    // a list's worth of frees, beside the player.
    auto job = [q, listPart = std::move(listPart)]() noexcept {
        runQuitSave(*q, *listPart);
        return true;
    };
    WorkerThread<bool> save;
    if (!save.start(std::move(job), NoThread::RunHere)) job();  // no room for the worker: the job is still here

    const ULONGLONG start = GetTickCount64();
    while (!save.wait(20)) {
        const ULONGLONG now = GetTickCount64(), since = q->lockSince.load();
        if (now - start >= waitMilliseconds || (since != 0 && now - since >= lockMilliseconds)) break;
    }
    try {
        const Guard guard(q->guard);
        q->callerLeft = true;
        if (q->finished && q->written) {
            result.written = true;
            return result;
        }
        result.error = q->finished ? q->error : ERROR_TIMEOUT;
        // In the user's folder first, which answers when the list's folder does not.
        Win32ListFileStorage here;
        result.recorded = putRecord(*q, here) || q->kept;
    } catch (...) {
    }
    return result;
}

bool AutosaveWorker::finished() const noexcept { return writer.finished(); }

bool AutosaveWorker::collect(PluginState& state, bool wait, bool* merged) noexcept {
    if (merged) *merged = false;
    if (!busy()) return false;
    if (!wait && !writer.finished()) return false;
    std::optional<AutosaveWrite> write = writer.take();
    if (!write) return false;  // marks nothing: the next save writes everything again
    bool again = false;
    try {
        if (merged) *merged = write->outcome.kind == AutosaveOutcome::Kind::ReadForMerge && write->outcome.disk;
        again = finishAutosave(state, *write->job, write->outcome);
        const auto kind = write->outcome.kind;
        if (kind == AutosaveOutcome::Kind::Written || kind == AutosaveOutcome::Kind::Unchanged)
            forgetMergedSessions(state, *write->storage);
        retired = std::move(write->outcome.disk);
    } catch (...) {
        // Marks nothing: the next save writes everything again.
    }
    return again;
}
