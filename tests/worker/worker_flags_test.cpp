// The cancel flag, the per-operation token and the worker threads, with plain
// threads so ThreadSanitizer can follow them.
#include "ops/worker_flags.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace dactyl::ops;
using namespace std::chrono_literals;

namespace {

// Spins until the condition holds (bounded, so a fault fails instead of hanging).
template <class F> bool eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

} // namespace

TEST(WorkerFlags, StartAndCancelMirrorTheFlagIntoTheToken) {
    OperationCancel::Reset();
    EXPECT_EQ(bCancelOp.load(), 1);
    CancelTokenPtr first = OperationCancel::Begin();
    EXPECT_EQ(bCancelOp.load(), 0);
    EXPECT_FALSE(CancelRequested(*first));
    OperationCancel::Cancel();
    EXPECT_TRUE(first->cancelled());
    EXPECT_EQ(bCancelOp.load(), 1);

    // A part that only knows the flag still stops the running worker.
    CancelTokenPtr second = OperationCancel::Begin();
    bCancelOp.store(1);
    EXPECT_TRUE(CancelRequested(*second));
    // ... and the next start does not bring that worker back.
    CancelTokenPtr third = OperationCancel::Begin();
    EXPECT_TRUE(CancelRequested(*second));
    EXPECT_FALSE(CancelRequested(*third));

    // A worker that ended by itself leaves the flag false; a new start keeps
    // nothing of the old token.
    CancelTokenPtr fourth = OperationCancel::Begin();
    EXPECT_FALSE(third->cancelled());
    EXPECT_FALSE(CancelRequested(*fourth));
    OperationCancel::Reset();
    EXPECT_TRUE(fourth->cancelled());
}

TEST(WorkerFlags, ACancelledWorkerInASlowCallDoesNotResumeAfterANewStart) {
    OperationCancel::Reset();
    WorkerThreads threads;
    std::atomic<bool> release{false};
    std::atomic<int> firstCyclesAfterRelease{0};
    std::atomic<int> secondCycles{0};

    CancelTokenPtr first = OperationCancel::Begin();
    threads.start([&, first] {
        while (!CancelRequested(*first)) {
            // A library call that takes long: it does not look at the flags.
            while (!release.load())
                std::this_thread::sleep_for(1ms);
            if (CancelRequested(*first))
                break;
            ++firstCyclesAfterRelease;
        }
    });
    OperationCancel::Cancel();                        // the cancel button
    CancelTokenPtr second = OperationCancel::Begin(); // the next start
    threads.start([&, second] {
        while (!CancelRequested(*second)) {
            ++secondCycles;
            std::this_thread::sleep_for(1ms);
        }
    });
    release.store(true);
    ASSERT_TRUE(eventually([&] { return threads.running() == 1; })) << "the first worker ended";
    EXPECT_EQ(firstCyclesAfterRelease.load(), 0);
    EXPECT_TRUE(eventually([&] { return secondCycles.load() > 3; }));
    EXPECT_TRUE(threads.cancelAndWait(5s));
    EXPECT_EQ(threads.running(), 0);
}

TEST(WorkerFlags, CancelAndWaitIsBounded) {
    OperationCancel::Reset();
    WorkerThreads threads;
    std::atomic<bool> release{false};
    threads.start([&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms); // never looks at the flag
    });
    EXPECT_FALSE(threads.cancelAndWait(30ms));
    EXPECT_EQ(threads.running(), 1);
    release.store(true);
    EXPECT_TRUE(threads.waitIdle(5s));
}

TEST(WorkerFlags, ManyStartsAndCancelsFromSeveralThreads) {
    OperationCancel::Reset();
    WorkerThreads threads;
    std::atomic<int> ended{0};
    std::thread canceller([] {
        for (int i = 0; i < 200; ++i) {
            OperationCancel::Cancel();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        CancelTokenPtr token = OperationCancel::Begin();
        threads.start([&, token] {
            while (!CancelRequested(*token))
                std::this_thread::yield();
            ++ended;
        });
        OperationCancel::Cancel();
    }
    canceller.join();
    EXPECT_TRUE(threads.waitIdle(10s));
    EXPECT_EQ(ended.load(), 50);
    nAutoOpState.store(16);
    hAutoOpDevice.store(invalidHandleValue());
    EXPECT_EQ(nAutoOpState.exchange(0), 16);
}
