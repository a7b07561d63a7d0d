#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/parallel_work.h"

// Items shared out among fewer threads than there are items, or more: each runs once, and
// the calling thread's own step follows each item it ran, on that thread alone.
TEST(RunShared, RunsEveryItemOnceWhateverTheThreads) {
    struct Case {
        std::size_t count, workers;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{37, 1}, Case{37, 4}, Case{200, 7}}) {
        SCOPED_TRACE(testing::Message() << c.count << " items on " << c.workers);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<int> callerRan{0}, steps{0}, stepsElsewhere{0};
        runShared(
            c.count, c.workers,
            [&](std::size_t i) {
                runs[i].fetch_add(1);
                if (std::this_thread::get_id() == caller) callerRan.fetch_add(1);
            },
            [&] { (std::this_thread::get_id() == caller ? steps : stepsElsewhere).fetch_add(1); });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
        EXPECT_EQ(steps.load(), callerRan.load());
        EXPECT_EQ(stepsElsewhere.load(), 0);
    }
}

// A failing item is thrown again once the others are done; the first in item order wins.
TEST(RunShared, ThrowsTheFirstFailureOnceTheRestRan) {
    std::atomic<int> ran{0};
    try {
        runShared(64, 4, [&](std::size_t i) {
            if (i == 9 || i == 40) throw std::runtime_error(i == 9 ? "nine" : "forty");
            ran.fetch_add(1);
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "nine");
    }
    // A thread that threw takes no more items, but the others take the rest.
    EXPECT_EQ(ran.load(), 62);
}
