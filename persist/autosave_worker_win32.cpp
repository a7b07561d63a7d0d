#include "persist/autosave_worker_win32.h"

#include "persist/list_file_storage_win32.h"

namespace {

AutosaveWorker::StorageFactory storageFactory = nullptr;

std::unique_ptr<ListFileStorage> makeStorage() {
    if (storageFactory) return storageFactory();
    return std::make_unique<Win32ListFileStorage>();
}

}  // namespace

AutosaveWorker::StorageFactory AutosaveWorker::setStorageFactory(StorageFactory factory) noexcept {
    const StorageFactory previous = storageFactory;
    storageFactory = factory;
    return previous;
}

AutosaveWorker::~AutosaveWorker() {
    // Quit collects every write before the host may unload us; a thread still running here
    // (an unload without quit) cannot be joined under the loader's lock.
    if (thread.joinable()) thread.detach();
}

bool AutosaveWorker::start(std::unique_ptr<AutosaveJob> newJob, AnsiDecoder ansi) noexcept {
    if (busy() || !newJob) return false;
    try {
        storage = makeStorage();
        job = std::move(newJob);
        finished = false;
        outcome = AutosaveOutcome{};
        thread = std::thread([this, ansi = std::move(ansi)] {
            try {
                outcome = runAutosave(*job, *storage, ansi);
            } catch (...) {
                outcome = AutosaveOutcome{};  // out of memory: a failed write, tried again later
            }
            finished.store(true, std::memory_order_release);
        });
        return true;
    } catch (...) {
        job.reset();
        storage.reset();
        return false;
    }
}

void AutosaveWorker::collect(PluginState& state, const Services& services, ListFileStorage& uiStorage,
                             bool wait) noexcept {
    if (!busy()) return;
    if (!wait && !finished.load(std::memory_order_acquire)) return;
    if (thread.joinable()) thread.join();
    try {
        finishAutosave(state, services, uiStorage, *job, outcome);
    } catch (...) {
        // Marks nothing: the next save writes everything again.
    }
    job.reset();
    storage.reset();
}
