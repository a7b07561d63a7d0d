#include "persist/autosave_worker_win32.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "persist/list_file_storage_win32.h"
#include "persist/session_record.h"

// What one write needs, shared by the worker and its thread: whichever lets go last frees
// it, so a worker destroyed mid-write leaves the thread nothing dangling.
struct AutosaveWrite {
    std::unique_ptr<AutosaveJob> job;
    std::unique_ptr<ListFileStorage> storage;
    AnsiDecoder ansi;
    AutosaveOutcome outcome;  // the thread's until `finished`, the worker's after
    std::atomic<bool> finished{false};
    // Records an earlier job read and the merge left over: freed by this thread, not the
    // player's.
    std::shared_ptr<PluginState> retired;
};

namespace {

AutosaveWorker::StorageFactory storageFactory = nullptr;

std::unique_ptr<ListFileStorage> makeStorage() {
    if (storageFactory) return storageFactory();
    return std::make_unique<Win32ListFileStorage>();
}

// Handed to the thread, which deletes it.
struct WorkStart {
    std::function<void()> work;
    HMODULE module = nullptr;  // the thread's own reference on this DLL
};

DWORD WINAPI workThread(void* parameter) noexcept {
    auto* start = static_cast<WorkStart*>(parameter);
    const HMODULE module = start->module;
    try {
        start->work();
    } catch (...) {
    }
    delete start;  // the work's shares go here, while this code is still loaded
    // The reference goes with the thread: the DLL may be unmapped by this very call, which
    // does not return into it. Nothing of ours may be left for this frame to destroy.
    FreeLibraryAndExitThread(module, 0);
}

// The one way work leaves the player's thread: a thread holding a reference on this DLL, so
// that a host unloading us lets the work finish and the code go only after it. Null when
// no thread can be had (nothing of `work` has run then).
KernelHandle startWork(std::function<void()> work) {
    // Taken before the thread exists, so that no unload can come between its start and its
    // reference. Any address inside this DLL names it.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&storageFactory),
                            &self))
        return KernelHandle();
    ModuleHandle reference(self);
    auto handoff = std::make_unique<WorkStart>();
    handoff->work = std::move(work);
    handoff->module = self;
    KernelHandle created(CreateThread(nullptr, 0, workThread, handoff.get(), 0, nullptr));
    if (!created) return created;  // the reference and the work go with these holders
    handoff.release();
    reference.release();
    return created;
}

void runWrite(AutosaveWrite& write) noexcept {
    try {
        write.retired.reset();
        write.outcome = runAutosave(*write.job, *write.storage, write.ansi);
    } catch (...) {
        write.outcome = AutosaveOutcome{};  // out of memory: a failed write, tried again later
    }
    write.finished.store(true, std::memory_order_release);
}

// Quit's save, shared by the player's thread and the thread that writes: whichever lets go
// last frees it. `state` is the writer's alone; the rest below `guard` is shared.
struct QuitSave {
    PluginState state;
    Services services;
    std::u16string path;  // the list's
    std::unique_ptr<ListFileStorage> storage;
    std::shared_ptr<AutosaveWrite> running;  // a write of the autosave still running
    KernelHandle runningThread;
    std::shared_ptr<PluginState> retired;
    std::atomic<ULONGLONG> lockSince{0};  // when the save began waiting out a lock
    KernelHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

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

void runQuitSave(QuitSave& q) noexcept {
    try {
        if (q.running) {
            // Never two writers: the autosave's write ends first, and is taken in.
            WaitForSingleObject(q.runningThread.get(), INFINITE);
            q.runningThread.reset();
            finishAutosave(q.state, *q.running->job, q.running->outcome);
            const auto kind = q.running->outcome.kind;
            if (kind == AutosaveOutcome::Kind::Written || kind == AutosaveOutcome::Kind::Unchanged)
                forgetMergedSessions(q.state, *q.storage);
            q.retired = std::move(q.running->outcome.disk);
            q.running.reset();
            const Guard guard(q.guard);
            // What this run added is now counted from what that write left.
            q.recordBytes = sessionRecordBytes(q.state, q.services.localNow());
            if (!q.record.empty()) putRecord(q, *q.storage);
        }
        q.retired.reset();
        const bool ok = writeFinalListFile(q.state, q.services, *q.storage);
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
            q.recordBytes = sessionRecordBytes(q.state, q.services.localNow(), kept);
            // The caller writes the record unless it has left already.
            if (!q.record.empty() || q.callerLeft) putRecord(q, *q.storage);
        }
    } catch (...) {
        const Guard guard(q.guard);
        q.finished = true;
        q.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    SetEvent(q.done.get());
    // A list's worth of frees, beside the player.
    releaseSongs(q.state.songs);
}

// The list's part of the state, records and all, into an empty one. Out of memory: throws
// before anything has moved.
void moveListPart(PluginState& from, PluginState& to) {
    std::vector<std::unique_ptr<SongRecord>> records;
    records.reserve(static_cast<std::size_t>(from.songs.count()));
    to.songs.reserve(from.songs.count());
    to.listFilePath = std::move(from.listFilePath);
    from.listFilePath.reset();
    to.listFileSync = std::move(from.listFileSync);
    from.listFileSync = ListFileSync{};
    to.settings = from.settings;
    to.totals = from.totals;
    while (auto record = from.songs.takeLast()) records.push_back(std::move(record));
    for (auto it = records.rbegin(); it != records.rend(); ++it) to.songs.append(std::move(*it));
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
        auto next = std::make_shared<AutosaveWrite>();
        next->storage = makeStorage();
        next->ansi = std::move(ansi);
        next->job = std::move(newJob);
        next->retired = std::move(retired);
        KernelHandle created = startWork([next] { runWrite(*next); });
        if (!created) return false;
        write = std::move(next);
        thread = std::move(created);
        return true;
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
    try {
        result.path = *state.listFilePath;
        result.changes = sessionHasChanges(state);
        q = std::make_shared<QuitSave>();
        q->services = services;
        q->path = result.path;
        q->storage = makeStorage();
        QuitSave* shared = q.get();  // the storage is the block's own: it never outlives it
        q->storage->keepUnplacedSaves([shared] {
            ULONGLONG none = 0;
            shared->lockSince.compare_exchange_strong(none, GetTickCount64());
        });
        q->recordBytes = sessionRecordBytes(state, services.localNow());
        q->merged = state.listFileSync.mergedSessions;
        // Last of what may throw: below, the running write goes to the block too.
        moveListPart(state, q->state);
        if (busy()) {
            q->running = std::move(write);
            q->runningThread = std::move(thread);
        }
        q->retired = std::move(retired);
    } catch (...) {
        // No room to hand over: the save as it always was, on this thread.
        collect(state, true);
        try {
            result.written = saveListFile(state, services, *makeStorage());
        } catch (...) {
            releaseSongs(state.songs);
            state.listFilePath.reset();
        }
        return result;
    }
    KernelHandle writer = startWork([q] { runQuitSave(*q); });
    if (!writer) runQuitSave(*q);

    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(q->done.get(), 20) == WAIT_TIMEOUT) {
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

bool AutosaveWorker::finished() const noexcept {
    return write && write->finished.load(std::memory_order_acquire);
}

bool AutosaveWorker::collect(PluginState& state, bool wait, bool* merged) noexcept {
    if (merged) *merged = false;
    if (!busy()) return false;
    if (!wait && !write->finished.load(std::memory_order_acquire)) return false;
    // Past `finished` only the thread's last steps are left: dropping its share and its
    // reference on the DLL.
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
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
    write.reset();
    return again;
}
