// The worker thread's lifetime as its holders see it: a result handed over once, one job at a
// time, a job that throws, a holder that goes while its job runs, a wait that does not wait
// for the job's own frees, and no thread to be had.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "import_patch_win32.h"
#include "win32/worker_thread_win32.h"

namespace {

struct Event {
    KernelHandle handle{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    void set() const { SetEvent(handle.get()); }
    bool isSet(DWORD milliseconds = 0) const { return WaitForSingleObject(handle.get(), milliseconds) == WAIT_OBJECT_0; }
};

// Held by a job: notes the thread that frees it, and may hold that thread until let go.
struct Witness {
    DWORD* freedOn;
    const Event* freed;
    const Event* holdFree = nullptr;  // the free waits for this, when given
    const Event* freeing = nullptr;   // set once the free has begun
    ~Witness() {
        if (freeing) freeing->set();
        if (holdFree) WaitForSingleObject(holdFree->handle.get(), 10000);
        *freedOn = GetCurrentThreadId();
        freed->set();
    }
};

TEST(WorkerThread, AResultIsHandedOverOnceAndOneJobRunsAtATime) {
    Event release;
    DWORD ranOn = 0;
    bool secondRan = false;
    WorkerThread<std::unique_ptr<std::string>> worker;
    ASSERT_TRUE(worker.start(
        [&]() noexcept {
            ranOn = GetCurrentThreadId();
            release.isSet(10000);
            return std::make_unique<std::string>("done");
        },
        NoThread::Refuse));
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.finished());
    auto second = [&]() noexcept {
        secondRan = true;
        return std::unique_ptr<std::string>();
    };
    EXPECT_FALSE(worker.start(std::move(second), NoThread::RunHere)) << "a second job while the first runs";

    release.set();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_TRUE(worker.finished());
    std::optional<std::unique_ptr<std::string>> result = worker.take();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "done");
    EXPECT_NE(ranOn, GetCurrentThreadId());
    EXPECT_FALSE(worker.busy());
    EXPECT_FALSE(worker.take().has_value()) << "handed over once";
    EXPECT_FALSE(secondRan);

    // Idle again: the refused job, still the caller's, can start now.
    ASSERT_TRUE(worker.start(std::move(second), NoThread::Refuse));
    EXPECT_TRUE(worker.take().has_value());
    EXPECT_TRUE(secondRan);
}

TEST(WorkerThread, AJobThatThrowsHandsOverNoResultAndFreesWhatItHeld) {
    Event freed;
    DWORD freedOn = 0;
    WorkerThread<int> worker;
    ASSERT_TRUE(worker.start(
        [witness = std::unique_ptr<Witness>(new Witness{&freedOn, &freed})]() -> int { throw std::runtime_error("no"); },
        NoThread::Refuse));
    EXPECT_FALSE(worker.take().has_value());
    EXPECT_TRUE(freed.isSet());
    EXPECT_NE(freedOn, GetCurrentThreadId()) << "freed on the job's thread";
    EXPECT_FALSE(worker.busy());
    ASSERT_TRUE(worker.start([]() noexcept { return 7; }, NoThread::Refuse));
    EXPECT_EQ(worker.take().value_or(0), 7) << "the worker runs the next job";
}

// A holder that goes while its job runs (an unload without quit) neither waits nor takes the
// job with it: the job ends on its thread, which frees the job and its result.
TEST(WorkerThread, AHolderThatGoesMidJobLeavesTheJobToItsThread) {
    Event entered, release, freed;
    DWORD freedOn = 0;
    std::atomic<bool> ended{false};
    {
        WorkerThread<std::shared_ptr<Witness>> worker;
        ASSERT_TRUE(worker.start(
            [&]() noexcept {
                entered.set();
                release.isSet(10000);
                ended = true;
                return std::shared_ptr<Witness>(new Witness{&freedOn, &freed});
            },
            NoThread::Refuse));
        ASSERT_TRUE(entered.isSet(5000));
        EXPECT_FALSE(worker.wait(50)) << "a bounded wait while the job runs";
    }
    EXPECT_FALSE(ended) << "the holder waited for its job";
    release.set();
    ASSERT_TRUE(freed.isSet(10000)) << "the result goes with the job's thread";
    EXPECT_TRUE(ended);
    EXPECT_NE(freedOn, GetCurrentThreadId());
}

// What a job still owns once its result is made is freed after the result is out: a bounded
// wait for the result (quit's) does not wait for a list's worth of frees.
TEST(WorkerThread, AWaitForTheResultDoesNotWaitForTheJobsFrees) {
    Event freeing, holdFree, freed;
    DWORD freedOn = 0;
    WorkerThread<int> worker;
    std::unique_ptr<Witness> witness(new Witness{&freedOn, &freed, &holdFree, &freeing});
    ASSERT_TRUE(worker.start([witness = std::move(witness)]() noexcept { return 1; }, NoThread::Refuse));
    ASSERT_TRUE(freeing.isSet(10000));
    EXPECT_TRUE(worker.wait(5000)) << "the result is out while the job's frees still run";
    EXPECT_TRUE(worker.finished());
    EXPECT_FALSE(freed.isSet());
    holdFree.set();
    EXPECT_EQ(worker.take().value_or(0), 1);
    EXPECT_TRUE(freed.isSet()) << "take() leaves no thread of the job behind";
    EXPECT_NE(freedOn, GetCurrentThreadId());
}

HANDLE WINAPI noThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// Without a thread a job runs here or not at all, as its holder asks.
TEST(WorkerThread, WithoutAThreadTheJobRunsHereOrNotAtAll) {
    const HMODULE self = GetModuleHandleW(nullptr);
    void* real = patchImport(self, "kernel32.dll", "CreateThread", reinterpret_cast<void*>(&noThread));
    ASSERT_NE(real, nullptr);
    struct Case {
        NoThread noThread;
        bool started, ran;
    };
    for (const Case& c : {Case{NoThread::RunHere, true, true}, Case{NoThread::Refuse, false, false}}) {
        DWORD ranOn = 0;
        WorkerThread<DWORD> worker;
        const bool started = worker.start(
            [&ranOn]() noexcept {
                ranOn = GetCurrentThreadId();
                return ranOn;
            },
            c.noThread);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(ranOn != 0, c.ran) << "run before start returned";
        EXPECT_EQ(worker.finished(), c.ran);
        const std::optional<DWORD> result = worker.take();
        EXPECT_EQ(result.has_value(), c.ran);
        if (result) {
            EXPECT_EQ(*result, GetCurrentThreadId());
        }
    }
    patchImport(self, "kernel32.dll", "CreateThread", real);
}

}  // namespace
