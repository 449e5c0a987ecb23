#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_env.hpp"

namespace velto::fw {
namespace {

TEST(FrameworkRuntime, FairMutexServesWaitersInArrivalOrder) {
    FairMutex mutex;
    mutex.lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        // Start each waiter only once the previous one holds its ticket: arrival order is known.
        waiters.emplace_back([&, i] {
            std::lock_guard lock(mutex);
            std::lock_guard record(order_mutex);
            order.push_back(i);
        });
        // The next waiter starts only once this one holds its ticket.
        const auto wanted = static_cast<std::uint64_t>(i + 2);
        for (int spin = 0; mutex.queue_length() < wanted && spin < 50'000'000; ++spin) {
            std::this_thread::yield();
        }
        EXPECT_EQ(mutex.queue_length(), wanted);
    }
    mutex.unlock();
    for (auto& waiter : waiters)
        waiter.join();
    ASSERT_EQ(order.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(FrameworkRuntime, TryLockNeverJumpsTheQueue) {
    FairMutex mutex;
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FrameworkRuntime, BlockedTasksDoNotStarveNewOnes) {
    Signal release;
    std::atomic<int> blocked{0};
    constexpr int many = 64;
    for (int i = 0; i < many; ++i) {
        spawn([&] {
            ++blocked;
            release.wait();
            --blocked;
        });
    }
    Signal quick;
    spawn([&] { quick.notify(); });
    EXPECT_TRUE(quick.wait_for(velto::test::hang_bound()));
    release.notify();
    for (int spin = 0; blocked.load() != 0 && spin < 3000; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(blocked.load(), 0);
}

// Notifies when destroyed: the runtime drops a task only after it has run and been reported.
struct NotifyOnDrop {
    Signal* signal;
    explicit NotifyOnDrop(Signal* s) : signal(s) {}
    NotifyOnDrop(const NotifyOnDrop& other) : signal(other.signal) {}
    ~NotifyOnDrop() {
        if (signal)
            signal->notify();
    }
};

TEST(FrameworkRuntime, ATaskThatThrowsLeavesTheRuntimeWorking) {
    Signal dropped;
    {
        auto guard = std::make_shared<NotifyOnDrop>(&dropped);
        spawn([guard] { throw std::runtime_error("task failure"); });
    }
    ASSERT_TRUE(dropped.wait_for(velto::test::hang_bound()));
    Signal after;
    spawn([&] { after.notify(); });
    EXPECT_TRUE(after.wait_for(velto::test::hang_bound()));
}

TEST(FrameworkRuntime, SharedGivesOneHolderAtATime) {
    Shared<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                auto guard = counter.lock();
                int seen = *guard;
                std::this_thread::yield();
                *guard = seen + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(*counter.lock(), 4000);
}

TEST(FrameworkRuntime, SignalWaitForTimesOutWhenNotNotified) {
    Signal signal;
    EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(20)));
    signal.notify();
    EXPECT_TRUE(signal.notified());
    EXPECT_TRUE(signal.wait_for(std::chrono::milliseconds(0)));
}

TEST(FrameworkRuntime, ParkedWaitersKeepTheirPlaceAndNeedNoThread) {
    Shared<std::vector<int>> shared;
    auto first = shared.lock();
    // Queued while the lock is held: two parked callers around one thread that waits.
    std::vector<Shared<std::vector<int>>::Guard> handed;
    shared.lock_then([&](Shared<std::vector<int>>::Guard guard) {
        guard->push_back(1);
        handed.push_back(std::move(guard));
    });
    std::thread waiter([&] { shared.lock()->push_back(2); });
    while (shared.queue_length_for_tests() < 3)
        std::this_thread::yield();
    shared.lock_then([&](Shared<std::vector<int>>::Guard guard) { guard->push_back(3); });
    EXPECT_TRUE(handed.empty());  // nothing ran while the lock was held

    { auto release = std::move(first); }
    // The first parked caller now owns the lock; the thread behind it still waits.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(*handed.front(), std::vector<int>{1});
    handed.clear();  // hands over to the thread, which hands over to the last parked caller
    waiter.join();
    EXPECT_EQ(*shared.lock(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace velto::fw
