#pragma once
// The task runtime: command tasks, readers and timers run on a thread pool that grows when
// every worker is busy, so a task that blocks for minutes (a chat turn holding a state lock,
// a pipe read, a long HTTP stream) never starves the others. Code stays plain and blocking.
// The growth stops at a stated cap (max_task_workers); past it a task waits its turn, so every
// command must bound its own waits (the fs commands wait at most their idle limit a piece, HTTP
// its time-outs). A task that others wait for while it runs (the holder of a lock handed over in
// turn, a tool server's readers) never waits behind the cap: it goes ahead of them (spawn_now).
//
// Lock order. A thread takes these locks only in this order (never one higher in the list
// while it holds a lower one) and holds at most one lock of each line:
//   1. `AppState` (state::SharedAppState). A chat turn holds it from start to end (minutes:
//      every streamed request and tool call of the turn); tool-server commands for their
//      exchange with the server (bounded by the call time-out); the others briefly.
//   2. `AzureApiState` (azure::SharedAzureApiState). Held across one backend request, which
//      may block up to the stall limit (60 s without data) or the request time-out (600 s).
//   3. The locks inside those states, briefly and one at a time: the conversation lock, the
//      status record lock, the tool registry's member locks, the tool-server client's lock.
//      A request's result slot may be held while taking the client lock, never the reverse.
//   4. Leaves, never held while anything else is taken: the backend client's token lock, the
//      HTTP connection cache, the event queue, answer channels, this pool's own lock.
// Which calls may block, and where:
//   - Commands that take a state run as tasks, never on the UI thread; the UI thread takes no
//     state lock, so a held state can never freeze the window.
//   - A holder of (1) or (2) may block on the network, on the tool server's pipes and, for a
//     chat's file tools, on a dialog posted to the UI thread; it never waits for a task that
//     needs the same lock.
//   - A command whose table entry names its state (`Command::holds`) waits for that lock in
//     the lock's queue, not on a thread (`FairMutex::lock_then`): while a turn holds
//     `AppState`, a hundred status calls cost a hundred queue entries, not a hundred threads,
//     and are served in arrival order when it ends. Every command that takes `AppState` or
//     `AzureApiState` is such a command; a connect lets go of `AppState` before its server
//     starts and calls `lock()` once the server is up. A thread that calls `lock()` still
//     waits on its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace velto::fw {

// The most workers that run queued tasks at once. The legitimate long waits at one time are a
// handful (a chat turn, a tool server's call, a few uploads, dialogs and timers); 256 leaves them
// ample room, while a flood of calls that each wait on something slow (a pipe, a device, the
// network) costs at most this many threads (each a reserved stack of 8 MiB, touched little),
// then queues, and is answered in arrival order as the waits end.
inline constexpr std::size_t max_task_workers = 256;

// Runs `task` on a worker thread, in its turn: at once while fewer than max_task_workers run
// queued tasks, else once one of them is done. Thread-safe. Exceptions thrown by the task are
// logged and swallowed.
void spawn(std::function<void()> task);

// Runs `task` ahead of every queued task and past the cap if need be, on the next worker free or
// one the pool adds for it (as for any task, once work has stood still a few milliseconds): for
// a task that others wait for while it runs, which must never wait in the queue behind its
// waiters (a task holding a lock that queued tasks wait on; a reader whose lines a caller
// awaits). Such tasks are few by their nature: one holder per lock, the readers of the tool
// server.
void spawn_now(std::function<void()> task);

// A mutex that hands the lock over in arrival order (FIFO-fair), like the asynchronous
// locks of the managed states. Satisfies Lockable, so std::lock_guard / std::unique_lock work.
class FairMutex {
public:
    void lock();
    bool try_lock();
    void unlock();
    // Takes a place in the same queue as lock() without a thread waiting on it: `granted` runs
    // once the lock is this caller's, at once on the calling thread when it is free, else on
    // the thread whose unlock() handed it over. From then on the lock is held for `granted`'s
    // owner, who must unlock it; `granted` itself must not block (hand the work to a task).
    void lock_then(std::function<void()> granted);
    // The holder plus the callers waiting, as seen at this moment (diagnostics and tests).
    std::uint64_t queue_length();

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_serving = 0;
    std::map<std::uint64_t, std::function<void()>> m_parked;  // lock_then callers by ticket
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
        // Takes over a lock already held for this caller (lock_then).
        Guard(Shared& owner, std::adopt_lock_t) : m_owner(&owner) {}
        Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_owner)
                m_owner->m_mutex.unlock();
        }
        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        Shared* m_owner;
    };

    Guard lock() { return Guard(*this); }
    // The holder plus the callers waiting (tests).
    std::uint64_t queue_length_for_tests() { return m_mutex.queue_length(); }
    // The guard, handed to `granted` once the lock is this caller's; no thread waits for it
    // meanwhile (FairMutex::lock_then). `granted` must not block.
    void lock_then(std::function<void(Guard)> granted) {
        m_mutex.lock_then(
            [this, granted = std::move(granted)] { granted(Guard(*this, std::adopt_lock)); });
    }

private:
    FairMutex m_mutex;
    T m_value;
};

}  // namespace velto::fw
