#pragma once
// The one way work leaves the player's thread (beside the parallel walks inside one call,
// common/parallel_work.h, which end with it): a job runs on a thread of its own, which takes
// a reference on the module holding this code before it exists and lets go of it with its
// last call (FreeLibraryAndExitThread), so a host that unloads us mid-job lets the job finish
// and the code go only after it. The job and its result live in one block that the holder and
// the thread share: whichever lets go last frees it, so a holder destroyed mid-job leaves the
// thread nothing dangling.
//
// A result comes back through one flag the holder polls (finished(): an atomic load, cheap
// enough for every tick of a timer) or waits for with a bound (wait()), and is handed over
// once (take()). The job itself, and whatever it still owns after making its result, is
// freed on its thread after the result is out: wait() never waits for those frees (quit's
// bounded wait holds the player for the save, not for a list's worth of frees after it).
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "win32/win32_handles.h"

namespace worker_detail {

// What the holder and the thread share; the typed part adds the job and its result.
struct Shared {
    virtual ~Shared() = default;
    // On the thread: runs the job and keeps its result (none when the job threw).
    virtual void run() noexcept = 0;
    // On the thread, once the result is out: frees the job and what it still owns.
    virtual void dropJob() noexcept = 0;

    std::atomic<bool> ended{false};
    KernelHandle endedEvent;  // set with `ended`, for a wait with a bound
};

// Runs `shared` on a thread holding its own reference on this module; answers the thread, or
// null when no reference, event or thread could be had (then nothing has run).
KernelHandle startThread(const std::shared_ptr<Shared>& shared) noexcept;
// Runs `shared` here, as its thread would have.
void runHere(Shared& shared) noexcept;
// Waits for the end of a job: true when it ended within `milliseconds`.
bool waitForEnd(const Shared& shared, DWORD milliseconds) noexcept;

template <typename Result>
struct Outcome : Shared {
    std::optional<Result> result;  // the thread's until `ended`, the holder's after
};

template <typename Result, typename Job>
struct Block final : Outcome<Result> {
    explicit Block(Job&& job) noexcept : job(std::move(job)) {}
    void run() noexcept override {
        try {
            this->result.emplace((*job)());
        } catch (...) {
            // No result: the holder learns that the job failed.
        }
    }
    void dropJob() noexcept override { job.reset(); }

    std::optional<Job> job;
};

}  // namespace worker_detail

// What start() does when no thread can be had (out of memory or handles).
enum class NoThread {
    Refuse,   // start answers false and drops the job unrun: the caller does without
    RunHere,  // the job runs on the calling thread before start returns; its result waits for take()
};

template <typename Result>
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&&) noexcept = default;
    // Never waits: it may run under the loader's lock, at an unload without quit. A job still
    // running goes on with its share of the block; its result is dropped on its thread.
    ~WorkerThread() = default;

    // Starts job() (a callable answering a Result) on a thread of its own, which takes the job
    // over. Answers true when the job runs there, or ran here (RunHere without a thread).
    // False when an earlier job's result has not been taken yet (one job at a time) or there
    // is no room for the worker's block, the job left untouched in both cases; and, with
    // Refuse, when no thread could be had, the job dropped unrun.
    template <typename Job>
    bool start(Job&& job, NoThread noThread) noexcept {
        static_assert(!std::is_lvalue_reference_v<Job>, "the worker takes the job over");
        using Held = worker_detail::Block<Result, std::remove_cv_t<Job>>;
        static_assert(std::is_nothrow_move_constructible_v<Job>, "a job moves without throwing");
        if (busy()) return false;
        std::shared_ptr<Held> block;
        try {
            block = std::make_shared<Held>(std::move(job));  // throws before the job has moved
        } catch (...) {
            return false;
        }
        KernelHandle started = worker_detail::startThread(block);
        if (!started) {
            if (noThread == NoThread::Refuse) return false;
            worker_detail::runHere(*block);
        }
        shared = std::move(block);
        thread = std::move(started);
        return true;
    }

    // A job was started and its result is not taken yet.
    bool busy() const noexcept { return shared != nullptr; }
    // The job has ended and its result waits for take().
    bool finished() const noexcept { return shared && shared->ended.load(std::memory_order_acquire); }
    // Waits at most `milliseconds` for the job to end: true when it has ended, or none runs.
    bool wait(DWORD milliseconds) const noexcept {
        return !shared || worker_detail::waitForEnd(*shared, milliseconds);
    }
    // The job's result, handed over once; the worker is idle again after. Waits for the job
    // to end and its thread to be gone (past the end only its last frees are left), so that
    // no thread of an earlier job is left once the holder moves on. Empty when the job threw,
    // or when no job was started.
    std::optional<Result> take() noexcept {
        if (!shared) return std::nullopt;
        worker_detail::waitForEnd(*shared, INFINITE);
        if (thread) WaitForSingleObject(thread.get(), INFINITE);
        thread.reset();
        std::optional<Result> out = std::move(shared->result);
        shared.reset();
        return out;
    }

private:
    static_assert(std::is_nothrow_move_constructible_v<Result>, "a result is handed over without throwing");

    std::shared_ptr<worker_detail::Outcome<Result>> shared;
    KernelHandle thread;  // null when the job ran here
};
