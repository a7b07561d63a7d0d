#pragma once
// A few cores for one big walk (a list file's text, say), with the standard library's threads
// only, so the core can use it. Every piece runs before the call returns: no thread outlives
// it, so nothing of ours runs once the host has unloaded us.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// How many pieces `amount` of work is worth at `perPiece` each at least (smaller ones cost
// more to start than they save), and no more than the cores, up to eight.
inline std::size_t parallelPieces(std::size_t amount, std::size_t perPiece) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({amount / perPiece, cores, std::size_t{8}}));
}

// Runs work(0) .. work(count - 1), the first on the calling thread, the others on threads of
// their own while those can be made (else on the calling thread, after its own). Returns
// once all have ended; an exception of any piece is then thrown again here (the first one
// in piece order).
template <typename Work>
void runPieces(std::size_t count, Work&& work) {
    std::vector<std::exception_ptr> failed(count);
    const auto runOne = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::size_t started = 1;
    try {
        threads.reserve(count > 0 ? count - 1 : 0);
        for (; started < count; ++started) threads.emplace_back(runOne, started);
    } catch (...) {
        // No thread (out of handles or memory): the rest run here.
    }
    if (count > 0) runOne(0);
    for (std::size_t i = started; i < count; ++i) runOne(i);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
}

// Runs work(0) .. work(count - 1) on `workers` threads, the calling thread one of them, each
// taking the next item not taken yet as it finishes one: a thread that started late or was
// held up by the system takes fewer items instead of holding up the rest. The calling
// thread runs between() after each item it ran, for what it alone may do with the items
// done so far. Returns once all have ended; an exception ends the items of the thread that
// threw it, the others go on, and the first one in item order is thrown again here.
template <typename Work, typename Between>
void runShared(std::size_t count, std::size_t workers, Work&& work, Between&& between) {
    workers = std::max<std::size_t>(1, std::min(workers, count));
    if (workers == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
            between();
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failed(count);
    runPieces(workers, [&](std::size_t k) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                work(i);
                if (k == 0) between();
            } catch (...) {
                failed[i] = std::current_exception();
                return;
            }
        }
    });
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
}

template <typename Work>
void runShared(std::size_t count, std::size_t workers, Work&& work) {
    runShared(count, workers, std::forward<Work>(work), [] {});
}

// A few threads kept for many runs of runShared's kind, so that each run need not make its
// own: under Wine making a thread takes as long as walking a million units, and a walk of a
// big file in pieces makes a run for each. Its threads end with the team, so nothing of ours
// runs once the owner is gone.
class WorkTeam {
public:
    // `workers` counts the calling thread; fewer run when no thread can be made.
    explicit WorkTeam(std::size_t workers) {
        try {
            for (std::size_t k = 1; k < workers; ++k) threads.emplace_back([this] { serve(); });
        } catch (...) {
            // No thread (out of handles or memory): the runs have fewer hands.
        }
    }
    WorkTeam(const WorkTeam&) = delete;
    WorkTeam& operator=(const WorkTeam&) = delete;
    ~WorkTeam() {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }
    std::size_t size() const { return threads.size() + 1; }

    // As runShared, on the team's threads and the calling thread.
    template <typename Work, typename Between>
    void run(std::size_t count, Work&& work, Between&& between) {
        std::vector<std::exception_ptr> failed(count);
        const std::function<bool(std::size_t)> job = [&](std::size_t i) {
            try {
                work(i);
                return true;
            } catch (...) {
                failed[i] = std::current_exception();
                return false;
            }
        };
        // The calling thread's items, each followed by its own step; what either throws ends
        // its items, as a worker's, and comes out once the workers let go of the job.
        const auto mine = [&](std::size_t i) {
            try {
                work(i);
                between();
                return true;
            } catch (...) {
                failed[i] = std::current_exception();
                return false;
            }
        };
        {
            const std::lock_guard<std::mutex> hold(mutex);
            current = &job;
            items = count;
            next.store(0, std::memory_order_relaxed);
            busy = threads.size();
            ++round;
        }
        wake.notify_all();
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            if (!mine(i)) break;
        {
            std::unique_lock<std::mutex> hold(mutex);
            done.wait(hold, [&] { return busy == 0; });
            current = nullptr;
        }
        for (const std::exception_ptr& failure : failed)
            if (failure) std::rethrow_exception(failure);
    }

private:
    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<bool(std::size_t)>* job = nullptr;
            std::size_t count = 0;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return stop || round != seen; });
                if (stop) return;
                seen = round;
                job = current;
                count = items;
            }
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                if (!(*job)(i)) break;
            const std::lock_guard<std::mutex> hold(mutex);
            if (--busy == 0) done.notify_one();
        }
    }

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<bool(std::size_t)>* current = nullptr;
    std::size_t items = 0, busy = 0;
    std::uint64_t round = 0;
    std::atomic<std::size_t> next{0};
    bool stop = false;
};

// Makes items 0 .. count - 1 in `window` slots (item i in slot i % window) on threads of their
// own, at most `window` items ahead of the one in use, and hands each to use(i, slot) on the
// calling thread, in order. The threads are made once for all the items: under Wine making
// one costs about as much as walking a million units. An item no thread has taken yet when
// its turn comes is made on the calling thread, so it all works without threads too. An
// exception of make or use ends the run, and is thrown again here once every thread ended.
// `makers` other than 0 makes the items on that many threads (at most `window`): with more
// slots than threads, a thread that has made its item goes on to the next instead of waiting
// for the calling thread to take the one before.
template <typename Make, typename Use>
void runInOrder(std::size_t count, std::size_t window, Make&& make, Use&& use, std::size_t makers = 0) {
    window = std::max<std::size_t>(1, std::min(window, count));
    makers = makers ? std::min(makers, window) : window;
    if (window == 1) {  // one at a time: no thread to make
        for (std::size_t i = 0; i < count; ++i) {
            make(i, 0);
            use(i, 0);
        }
        return;
    }
    // An item made and a slot freed are told through atomics; the lock and the conditions are
    // only for a thread that has to wait, and a side wakes the other only when it waits.
    // Under Wine every wait and wake is a call to its server, about a tenth of a millisecond
    // each time a handover took the lock: more than formatting a small item costs.
    std::mutex mutex;
    std::condition_variable slotFree, itemMade;
    std::atomic<std::size_t> next{0};  // items taken by a maker, changed under the lock
    std::atomic<std::size_t> used{0};  // items handed to use
    std::atomic<std::size_t> makersWaiting{0};
    bool stop = false, callerWaits = false;  // under the lock
    std::vector<std::atomic<char>> ready(window);
    std::vector<std::exception_ptr> failed(window);  // each written before its ready mark
    const auto makeOne = [&](std::size_t i) {
        std::exception_ptr failure;
        try {
            make(i, i % window);
        } catch (...) {
            failure = std::current_exception();
        }
        failed[i % window] = failure;
        ready[i % window].store(1, std::memory_order_release);
        // Marked before the look: a caller that checked the mark before it was set waits
        // already, and is seen waiting here.
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            wake = callerWaits;
        }
        if (wake) itemMade.notify_one();
    };
    const auto maker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> hold(mutex);
                const auto noSlot = [&] { return !stop && next < count && next >= used.load() + window; };
                while (noSlot()) {
                    // Counted as waiting before the look again: the caller frees a slot before
                    // it looks for waiting makers, so one of the two sees the other.
                    makersWaiting.fetch_add(1);
                    if (noSlot()) slotFree.wait(hold);
                    makersWaiting.fetch_sub(1);
                }
                if (stop || next >= count) {
                    slotFree.notify_one();  // the next maker waiting sees the end too
                    return;
                }
                i = next.load(std::memory_order_relaxed);
                next.store(i + 1, std::memory_order_relaxed);
            }
            makeOne(i);
        }
    };
    runPieces(makers + 1, [&](std::size_t k) {
        if (k > 0) {
            maker();
            return;
        }
        // The calling thread: uses each item in turn, and makes the ones nobody took.
        struct Ending {
            std::mutex& mutex;
            std::condition_variable& slotFree;
            bool& stop;
            ~Ending() {
                {
                    const std::lock_guard<std::mutex> hold(mutex);
                    stop = true;
                }
                slotFree.notify_all();
            }
        } ending{mutex, slotFree, stop};
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t slot = i % window;
            if (!ready[slot].load(std::memory_order_acquire)) {
                bool mine = false;
                {
                    std::unique_lock<std::mutex> hold(mutex);
                    callerWaits = true;
                    while (!ready[slot].load(std::memory_order_acquire)) {
                        if (next.load(std::memory_order_relaxed) == i) {
                            next.store(i + 1, std::memory_order_relaxed);
                            mine = true;
                            break;
                        }
                        itemMade.wait(hold);
                    }
                    callerWaits = false;
                }
                if (mine) makeOne(i);
            }
            if (failed[slot]) std::rethrow_exception(failed[slot]);
            use(i, slot);
            ready[slot].store(0, std::memory_order_relaxed);
            used.store(i + 1);
            // The makers waiting are woken at once, when there are slots for them all: one
            // wake for a few items instead of one for each.
            const std::size_t waiting = makersWaiting.load();
            if (waiting > 0 && i + 1 + window - next.load() >= waiting) {
                { const std::lock_guard<std::mutex> hold(mutex); }  // a maker counted is waiting now
                slotFree.notify_all();
            }
        }
    });
}
