// The task runtime is a thread pool that grows whenever a task arrives and no worker is idle.
//
// Why this and not an event loop with coroutines (Asio): the work that runs as tasks is
// blocking by nature and holds on for long stretches: a chat turn keeps the application state
// locked for minutes while it streams, tool-server readers sit in blocking pipe reads, dialogs
// wait for the user and HTTP streams run for up to ten minutes. With a fixed-size pool or a
// single reactor, a handful of such tasks would starve every other command; with coroutines
// every one of those waits (libcurl, pipes, GTK dialogs, state locks) would need an
// asynchronous form. A growing pool lets all of it stay plain blocking C++: a task never waits
// for a free worker, only for the resources it asked for. Idle workers above a small core
// count retire after a while, so bursts do not leave threads behind. The locks of the managed
// states are FIFO-fair tickets, so a long queue of waiters is served in arrival order.
//
// The pool is created on first use and deliberately never destroyed: detached workers may still
// be running tasks while the process exits, and must never touch a destroyed pool.

#include "framework/runtime.hpp"

#include <spdlog/spdlog.h>

#include <deque>
#include <exception>
#include <thread>

namespace velto::fw {
namespace {

spdlog::logger& log() { return *spdlog::default_logger(); }

class Pool {
public:
    void submit(std::function<void()> task) {
        bool start_worker = false;
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            if (m_idle >= m_tasks.size()) {
                m_wake.notify_one();
            } else {
                start_worker = true;
                ++m_workers;
            }
        }
        if (start_worker) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error& error) {
                // The task stays queued for the workers that exist.
                std::lock_guard lock(m_mutex);
                --m_workers;
                log().error("task runtime: cannot start a worker thread: {}", error.what());
            }
        }
    }

private:
    static constexpr std::size_t core_workers = 4;
    static constexpr auto idle_retire = std::chrono::seconds(30);

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_tasks.empty()) {
                ++m_idle;
                bool woken = m_wake.wait_for(lock, idle_retire, [this] { return !m_tasks.empty(); });
                --m_idle;
                if (!woken && m_workers > core_workers) {
                    --m_workers;
                    return;
                }
                if (!woken) continue;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            run(task);
            task = nullptr;  // the task's captures die outside the lock
            lock.lock();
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
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_workers = 0;
    std::size_t m_idle = 0;
};

Pool& pool() {
    static Pool* instance = new Pool;  // never destroyed, see the top comment
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }

void FairMutex::lock() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(lock, [&] { return m_serving == ticket; });
}

bool FairMutex::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_next_ticket != m_serving) return false;  // held, or others are waiting
    ++m_next_ticket;
    return true;
}

void FairMutex::unlock() {
    {
        std::lock_guard lock(m_mutex);
        ++m_serving;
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
