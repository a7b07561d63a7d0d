#pragma once
// The autosave's writer: reading the list back, writing, flushing and replacing it run on a
// thread of this one's own, so the player's window never waits for the disk. One write at a
// time; the thread owns its job (a copy of what to write) and its own storage, and hands the
// outcome back to the player's thread, which alone touches the state.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "persist/list_file.h"

class AutosaveWorker {
public:
    using StorageFactory = std::unique_ptr<ListFileStorage> (*)();

    AutosaveWorker() = default;
    AutosaveWorker(const AutosaveWorker&) = delete;
    AutosaveWorker& operator=(const AutosaveWorker&) = delete;
    ~AutosaveWorker();

    // Whether a write runs or waits to be collected.
    bool busy() const { return job != nullptr; }
    // Starts writing the job; false, starting nothing, while another write is busy.
    bool start(std::unique_ptr<AutosaveJob> newJob, AnsiDecoder ansi) noexcept;
    // Hands a write that has ended back to the state (waiting for it first when `wait`), on
    // the thread that owns the state: the records get their groups, or, when the file
    // changed on disk meanwhile, the list is merged and saved right here.
    void collect(PluginState& state, const Services& services, ListFileStorage& storage, bool wait) noexcept;

    // Tests put in a storage of their own for the worker's writes (null: the real one).
    static StorageFactory setStorageFactory(StorageFactory factory) noexcept;

private:
    std::unique_ptr<AutosaveJob> job;
    AutosaveOutcome outcome;
    std::unique_ptr<ListFileStorage> storage;
    std::thread thread;
    std::atomic<bool> finished{false};
};
