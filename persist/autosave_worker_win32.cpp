#include "persist/autosave_worker_win32.h"

#include <atomic>

#include "persist/list_file_storage_win32.h"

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
struct WriterStart {
    std::shared_ptr<AutosaveWrite> write;
    HMODULE module = nullptr;  // the thread's own reference on this DLL
};

void runWrite(WriterStart* handoff) noexcept {
    const std::unique_ptr<WriterStart> start(handoff);
    AutosaveWrite& write = *start->write;
    try {
        write.retired.reset();
        write.outcome = runAutosave(*write.job, *write.storage, write.ansi);
    } catch (...) {
        write.outcome = AutosaveOutcome{};  // out of memory: a failed write, tried again later
    }
    write.finished.store(true, std::memory_order_release);
}  // the thread's share goes here, while this code is still loaded

DWORD WINAPI writerThread(void* parameter) noexcept {
    auto* start = static_cast<WriterStart*>(parameter);
    const HMODULE module = start->module;
    runWrite(start);
    // The reference goes with the thread: the DLL may be unmapped by this very call, which
    // does not return into it. Nothing of ours may be left for this frame to destroy.
    FreeLibraryAndExitThread(module, 0);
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
        // Taken before the thread exists, so that no unload can come between its start and
        // its reference. Any address inside this DLL names it.
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&storageFactory), &self))
            return false;
        ModuleHandle reference(self);
        auto handoff = std::make_unique<WriterStart>();
        handoff->write = next;
        handoff->module = self;
        KernelHandle created(CreateThread(nullptr, 0, writerThread, handoff.get(), 0, nullptr));
        if (!created) return false;  // the reference and the block go with these holders
        handoff.release();
        reference.release();
        write = std::move(next);
        thread = std::move(created);
        return true;
    } catch (...) {
        return false;
    }
}

bool AutosaveWorker::collect(PluginState& state, bool wait) noexcept {
    if (!busy()) return false;
    if (!wait && !write->finished.load(std::memory_order_acquire)) return false;
    // Past `finished` only the thread's last steps are left: dropping its share and its
    // reference on the DLL.
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
    bool again = false;
    try {
        again = finishAutosave(state, *write->job, write->outcome);
        retired = std::move(write->outcome.disk);
    } catch (...) {
        // Marks nothing: the next save writes everything again.
    }
    write.reset();
    return again;
}
