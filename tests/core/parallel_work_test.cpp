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

// Items made on a few threads ahead of their use and used in order on the calling thread:
// each made once, used once, in order, from a slot that still holds it (no maker may fill a
// slot again before its item was used), with fewer makers than slots, as many, or none but
// the caller; tiny items, so that the handovers, not the work, take the time.
TEST(RunInOrder, UsesEachItemOnceInOrderFromTheSlotItWasMadeIn) {
    struct Case {
        std::size_t count, window, makers;
    };
    for (const Case c : {Case{5000, 12, 4}, Case{5000, 3, 1}, Case{2000, 8, 0}, Case{7, 16, 4}, Case{300, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.count << " items, " << c.window << " slots, " << c.makers << " makers");
        std::vector<std::atomic<int>> made(c.count);
        std::vector<std::size_t> held(c.window, SIZE_MAX);
        std::vector<std::size_t> order;
        std::size_t wrongSlot = 0, usedUnmade = 0;
        runInOrder(
            c.count, c.window,
            [&](std::size_t i, std::size_t slot) {
                made[i].fetch_add(1);
                held[slot] = i;
            },
            [&](std::size_t i, std::size_t slot) {
                if (held[slot] != i) ++wrongSlot;
                if (made[i].load() != 1) ++usedUnmade;
                order.push_back(i);
            },
            c.makers);
        EXPECT_EQ(wrongSlot, 0u);
        EXPECT_EQ(usedUnmade, 0u);
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_EQ(made[i].load(), 1) << "item " << i;
        }
    }
}

// A failure to make an item ends the run when that item's turn comes, and is thrown again
// once every thread has ended; nothing after it is used.
TEST(RunInOrder, AFailedItemEndsTheRunAtItsTurn) {
    std::size_t usedUpTo = 0;
    try {
        runInOrder(
            400, 12,
            [](std::size_t i, std::size_t) {
                if (i == 150) throw std::runtime_error("150");
            },
            [&](std::size_t i, std::size_t) { usedUpTo = i + 1; }, 4);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "150");
    }
    EXPECT_EQ(usedUpTo, 150u);
}

// A team kept for many runs: every run's items run once each, whatever came before, and the
// calling thread's step follows each item it ran, on that thread alone.
TEST(WorkTeam, RunsEachItemOnceRunAfterRun) {
    WorkTeam team(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t count : {std::size_t{5}, std::size_t{0}, std::size_t{64}, std::size_t{1}, std::size_t{300}}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> callerRan{0}, steps{0}, stepsElsewhere{0};
        team.run(
            count,
            [&](std::size_t i) {
                runs[i].fetch_add(1);
                if (std::this_thread::get_id() == caller) callerRan.fetch_add(1);
            },
            [&] { (std::this_thread::get_id() == caller ? steps : stepsElsewhere).fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
        EXPECT_EQ(steps.load(), callerRan.load());
        EXPECT_EQ(stepsElsewhere.load(), 0);
    }
}

// A run that throws comes out with its first failure once every thread let go of it, and the
// team runs the next one whole.
TEST(WorkTeam, ThrowsTheFirstFailureAndRunsTheNextRunWhole) {
    WorkTeam team(4);
    std::atomic<int> ran{0};
    try {
        team.run(
            64,
            [&](std::size_t i) {
                if (i == 9 || i == 40) throw std::runtime_error(i == 9 ? "nine" : "forty");
                ran.fetch_add(1);
            },
            [] {});
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "nine");
    }
    EXPECT_EQ(ran.load(), 62);
    ran = 0;
    team.run(64, [&](std::size_t) { ran.fetch_add(1); }, [] {});
    EXPECT_EQ(ran.load(), 64);
}
