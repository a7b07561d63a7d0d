#pragma once
// The autosave's writer: reading the list back, writing, flushing and replacing it run on a
// worker thread (win32/worker_thread_win32.h), so the player's window never waits for the
// disk. One write at a time; the thread shares nothing with the player's thread but the
// worker's block (the job, its own storage and the outcome), and a host that unloads us
// without quit, or a worker destroyed mid-write, lets the write finish and the code go only
// after it.
#include <windows.h>

#include <memory>
#include <string>

#include "persist/list_file.h"
#include "persist/list_file_autosave.h"
#include "win32/worker_thread_win32.h"

// One write, as the worker's thread hands it back.
struct AutosaveWrite {
    std::unique_ptr<AutosaveJob> job;
    std::unique_ptr<ListFileStorage> storage;
    AutosaveOutcome outcome;
};

class AutosaveWorker {
public:
    using StorageFactory = std::unique_ptr<ListFileStorage> (*)();

    AutosaveWorker() = default;
    AutosaveWorker(const AutosaveWorker&) = delete;
    AutosaveWorker& operator=(const AutosaveWorker&) = delete;
    // Never waits: it may run under the loader's lock, at an unload without quit. A write
    // still running goes on with its share of the block; its outcome is dropped.
    ~AutosaveWorker();

    // Whether a write runs or waits to be collected.
    bool busy() const { return writer.busy(); }
    // Starts writing the job; false, starting nothing, while another write is busy or when
    // no thread can be had (the caller then writes on its own thread).
    bool start(std::unique_ptr<AutosaveJob> newJob, AnsiDecoder ansi) noexcept;
    // Hands a job that has ended back to the state (waiting for it first when `wait`), on
    // the thread that owns the state, without touching the file: the records get their
    // groups, or a list read for a merge is merged. True when the next job should start at
    // once (a merge to write, or a file that changed on disk meanwhile to read and merge).
    // `merged`, when given, tells whether a list someone else wrote was merged into the
    // songs (an open view then shows stale rows).
    bool collect(PluginState& state, bool wait, bool* merged = nullptr) noexcept;
    // Whether a write has ended and waits to be collected.
    bool finished() const noexcept;

    // Tests put in a storage of their own for the worker's writes (null: the real one).
    static StorageFactory setStorageFactory(StorageFactory factory) noexcept;

    // Quit's save, on a thread of its own that first lets a write still running finish and
    // takes it in, then writes the list. The calling thread waits for it at most
    // `waitMilliseconds` in all, and at most `lockMilliseconds` once the save waits out
    // another program's lock; the thread goes on waiting (within the storage's own lock
    // wait) after that. Unless the list was written in that time, a record of the run is
    // written (see session_record.h) for the next start to add, and kept up to date by the
    // thread if it ends later: removed when its save did write the list. The list's part
    // of the state (path, songs, totals, settings, bookkeeping) goes to the thread; the
    // state keeps none of it.
    struct QuitResult {
        bool written = false;   // the list holds this run
        bool recorded = false;  // a record holds it, or a finished save kept beside the list
        bool changes = false;   // the run holds plays or songs the list lacked
        DWORD error = 0;        // why the list was not written (ERROR_TIMEOUT: no answer in time)
        std::u16string path;    // the list's
    };
    QuitResult saveAtQuit(PluginState& state, const Services& services, DWORD waitMilliseconds,
                          DWORD lockMilliseconds) noexcept;

private:
    WorkerThread<AutosaveWrite> writer;
    std::shared_ptr<PluginState> retired;  // for the next job's thread to free
};
