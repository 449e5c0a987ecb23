// The task runtime is a thread pool that grows when its queued work stops moving because every
// worker is blocked.
//
// Why this and not an event loop with coroutines (Asio): the work that runs as tasks is
// blocking by nature and holds on for long stretches: a chat turn keeps the application state
// locked for minutes while it streams, tool-server readers sit in blocking pipe reads, dialogs
// wait for the user and HTTP streams run for up to ten minutes. With a fixed-size pool or a
// single reactor, a handful of such tasks would starve every other command; with coroutines
// every one of those waits (libcurl, pipes, GTK dialogs, state locks) would need an
// asynchronous form. A growing pool lets all of it stay plain blocking C++: a task waits only
// for the resources it asked for, never for long for a free worker.
//
// Growth: up to one worker per core starts on demand. Beyond that a supervisor looks at the
// queue: when tasks wait, no worker is idle and none was taken for a few milliseconds, the
// pool adds a few workers. A burst of quick tasks therefore does not create a thread per task,
// while blocked tasks cost the others at most a few milliseconds each. Workers above the core
// count retire after 30 idle seconds. The locks of the managed states are FIFO-fair tickets,
// so a long queue of waiters is served in arrival order.
//
// The cap: at most max_task_workers run queued tasks at once; the rest wait in the queue, and a
// worker that finishes takes the next. Unbounded growth would let any flood of waits (each call
// on a pipe that never answers) take a thread per call. The cap cannot deadlock a wait that
// needs another task to run: a task others wait on goes past it (spawn_now), and every other
// task's wait is bounded, so the queue moves.
//
// The pool is created on first use and deliberately never destroyed: detached workers may still
// be running tasks while the process exits, and must never touch a destroyed pool.

#include "framework/runtime.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>

namespace velto::fw {
namespace {

spdlog::logger& log() {
    return *spdlog::default_logger_raw();
}

class Pool {
public:
    Pool() {
        const unsigned cores = std::thread::hardware_concurrency();
        m_core_workers = std::min<std::size_t>(std::max<std::size_t>(4, cores), max_task_workers);
        std::thread([this] { supervise(); }).detach();
    }

    void submit(std::function<void()> task) {
        std::size_t start = 0;
        bool full = false;
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            if (m_busy >= max_task_workers) {
                full = newly_full();
            } else if (m_idle >= m_tasks.size()) {
                m_wake.notify_one();
            } else if (m_workers < m_core_workers) {
                start = 1;
                ++m_workers;
                ++m_starting;
            }
            m_watch.notify_one();
        }
        if (full)
            report_full();
        start_workers(start);
    }

    void submit_now(std::function<void()> task) {
        std::size_t start = 0;
        {
            std::lock_guard lock(m_mutex);
            m_now.push_back(std::move(task));
            if (m_idle >= m_now.size()) {
                m_wake.notify_one();  // an idle worker takes these first
            } else if (m_workers < m_core_workers) {
                start = 1;
                ++m_workers;
                ++m_starting;
            }
            m_watch.notify_one();
        }
        start_workers(start);
    }

private:
    static constexpr auto idle_retire = std::chrono::seconds(30);
    // How long queued work may stand still, every worker busy, before the pool grows.
    static constexpr auto stall_limit = std::chrono::milliseconds(5);
    static constexpr std::size_t growth_per_stall = 4;

    void start_workers(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error& error) {
                // The tasks stay queued for the workers that exist.
                std::lock_guard lock(m_mutex);
                --m_workers;
                --m_starting;
                log().error("task runtime: cannot start a worker thread: {}", error.what());
            }
        }
    }

    // Whether a worker may take a queued task now.
    bool takeable() const { return !m_tasks.empty() && m_busy < max_task_workers; }
    // Whether there is work a worker may take now.
    bool waiting() const { return !m_now.empty() || takeable(); }

    // Whether tasks now wait for the cap for the first time since the queue was last empty:
    // reported once a time, not once a task.
    bool newly_full() {
        if (m_busy < max_task_workers || m_tasks.empty() || m_full_reported)
            return false;
        m_full_reported = true;
        return true;
    }

    static void report_full() {
        log().warn("task runtime: all {} workers are busy; tasks wait their turn",
                   max_task_workers);
    }

    // Grows the pool when queued tasks make no progress because every worker is blocked: for
    // queued tasks up to the cap, for spawn_now's past it.
    void supervise() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_watch.wait(lock, [this] { return waiting(); });
            const std::uint64_t taken = m_taken;
            m_watch.wait_for(lock, stall_limit);
            if (!waiting() || m_taken != taken)
                continue;
            if (m_idle > 0) {
                m_wake.notify_all();  // workers idle past a notice: they take it now
                continue;
            }
            const std::size_t queued =
                takeable() ? std::min(m_tasks.size(), max_task_workers - m_busy) : 0;
            // Workers started before and not yet running take their share first: on a loaded
            // machine a start can take longer than a stall, and counting them again would start
            // threads past the cap.
            const std::size_t wanted = m_now.size() + queued;
            if (wanted <= m_starting)
                continue;
            const std::size_t count = std::min(wanted - m_starting, growth_per_stall);
            m_workers += count;
            m_starting += count;
            lock.unlock();
            start_workers(count);
            lock.lock();
        }
    }

    void work() {
        std::unique_lock lock(m_mutex);
        --m_starting;
        for (;;) {
            std::function<void()> task;
            if (!m_now.empty()) {
                task = std::move(m_now.front());
                m_now.pop_front();
                ++m_taken;
                if (takeable())
                    m_watch.notify_one();  // the queued task this worker leaves
                lock.unlock();
                run(task);
                task = nullptr;  // the task's captures die outside the lock
                lock.lock();
                continue;
            }
            if (takeable()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                ++m_taken;
                ++m_busy;
                const bool full = newly_full();
                lock.unlock();
                if (full)
                    report_full();
                run(task);
                task = nullptr;
                lock.lock();
                --m_busy;
                continue;
            }
            if (m_tasks.empty())
                m_full_reported = false;
            ++m_idle;
            const bool woken =
                m_wake.wait_for(lock, idle_retire, [this] { return !m_now.empty() || takeable(); });
            --m_idle;
            if (!woken && m_workers > m_core_workers) {
                --m_workers;
                return;
            }
        }
    }

    static void run(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& error) {
            log().error("task ended with an exception: {}", error.what());
        } catch (...) {
            log().error("task ended with an unknown exception");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;   // idle workers
    std::condition_variable m_watch;  // the supervisor
    std::deque<std::function<void()>> m_tasks;
    std::deque<std::function<void()>> m_now;  // spawn_now's, taken first
    std::size_t m_core_workers = 4;
    std::size_t m_workers = 0;
    std::size_t m_starting = 0;  // started, not yet in their loop
    std::size_t m_idle = 0;
    std::size_t m_busy = 0;  // workers running queued tasks: at most max_task_workers
    std::uint64_t m_taken = 0;
    bool m_full_reported = false;  // since the queue was last empty
};

Pool& pool() {
    static Pool* instance = new Pool;  // never destroyed, see the top comment
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) {
    pool().submit(std::move(task));
}

void spawn_now(std::function<void()> task) {
    pool().submit_now(std::move(task));
}

void FairMutex::lock() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(lock, [&] { return m_serving == ticket; });
}

bool FairMutex::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_next_ticket != m_serving)
        return false;  // held, or others are waiting
    ++m_next_ticket;
    return true;
}

void FairMutex::lock_then(std::function<void()> granted) {
    {
        std::lock_guard lock(m_mutex);
        const std::uint64_t ticket = m_next_ticket++;
        if (m_serving != ticket) {
            m_parked.emplace(ticket, std::move(granted));
            return;
        }
    }
    granted();
}

void FairMutex::unlock() {
    std::function<void()> parked;
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
        if (auto next = m_parked.find(m_serving); next != m_parked.end()) {
            parked = std::move(next->second);
            m_parked.erase(next);
        }
    }
    if (parked) {
        parked();  // the lock is now its owner's
        return;
    }
    m_turn.notify_all();
}

std::uint64_t FairMutex::queue_length() {
    std::lock_guard lock(m_mutex);
    return m_next_ticket - m_serving;
}

void Signal::notify() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

bool Signal::notified() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

void Signal::wait() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_set; });
}

bool Signal::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_set; });
}

}  // namespace velto::fw
