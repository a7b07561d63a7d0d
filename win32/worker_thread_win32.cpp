#include "win32/worker_thread_win32.h"

namespace worker_detail {

namespace {

// Handed to the thread, which deletes it.
struct Start {
    std::shared_ptr<Shared> shared;
    HMODULE module = nullptr;  // the thread's own reference on this module
};

void runToEnd(Shared& shared) noexcept {
    shared.run();
    shared.ended.store(true, std::memory_order_release);
    if (shared.endedEvent) SetEvent(shared.endedEvent.get());
    shared.dropJob();
}

DWORD WINAPI workerMain(void* parameter) noexcept {
    HMODULE module = nullptr;
    {
        const std::unique_ptr<Start> start(static_cast<Start*>(parameter));
        module = start->module;
        runToEnd(*start->shared);
    }  // the thread's share goes here, while this code is still loaded
    // The reference goes with the thread: the module may be unmapped by this very call, which
    // does not return into it. Nothing of ours may be left for this frame to destroy.
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

KernelHandle startThread(const std::shared_ptr<Shared>& shared) noexcept {
    try {
        shared->endedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!shared->endedEvent) return KernelHandle();
        // Taken before the thread exists, so that no unload can come between its start and its
        // reference. Any address inside this module names it.
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&workerMain), &self))
            return KernelHandle();
        ModuleHandle reference(self);
        auto handoff = std::make_unique<Start>();
        handoff->shared = shared;
        handoff->module = self;
        KernelHandle created(CreateThread(nullptr, 0, workerMain, handoff.get(), 0, nullptr));
        if (!created) return created;  // the reference and the share go with these holders
        handoff.release();
        reference.release();
        return created;
    } catch (...) {
        return KernelHandle();
    }
}

void runHere(Shared& shared) noexcept { runToEnd(shared); }

bool waitForEnd(const Shared& shared, DWORD milliseconds) noexcept {
    if (shared.ended.load(std::memory_order_acquire)) return true;
    if (shared.endedEvent) WaitForSingleObject(shared.endedEvent.get(), milliseconds);
    return shared.ended.load(std::memory_order_acquire);
}

}  // namespace worker_detail
