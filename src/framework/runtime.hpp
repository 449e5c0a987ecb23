#pragma once
// The task runtime: command tasks, readers and timers run on a thread pool that grows when
// every worker is busy, so a task that blocks for minutes (a chat turn holding a state lock,
// a pipe read, a long HTTP stream) never starves the others. Code stays plain and blocking.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace velto::fw {

// Runs `task` on a worker thread. Thread-safe. Exceptions thrown by the task are logged and
// swallowed.
void spawn(std::function<void()> task);

// A mutex that hands the lock over in arrival order (FIFO-fair), like the asynchronous
// locks of the managed states. Satisfies Lockable, so std::lock_guard / std::unique_lock work.
class FairMutex {
public:
    void lock();
    bool try_lock();
    void unlock();
    // The holder plus the threads waiting, as seen at this moment (diagnostics and tests).
    std::uint64_t queue_length();

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_serving = 0;
};

// A one-shot signal that any number of threads may wait on (shut-down signals and the like).
class Signal {
public:
    void notify();
    bool notified() const;
    void wait() const;
    // Answers true when notified before the time-out elapsed.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_set = false;
};

// A value behind a FairMutex: the form of every managed state record. `lock()` answers a guard
// that gives access to the value while it lives.
template <class T>
class Shared {
public:
    template <class... Args>
    explicit Shared(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    class Guard {
    public:
        explicit Guard(Shared& owner) : m_owner(&owner) { m_owner->m_mutex.lock(); }
        Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_owner) m_owner->m_mutex.unlock();
        }
        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        Shared* m_owner;
    };

    Guard lock() { return Guard(*this); }

private:
    FairMutex m_mutex;
    T m_value;
};

}  // namespace velto::fw
