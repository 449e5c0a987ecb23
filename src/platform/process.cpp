#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "records/text.hpp"

extern char** environ;

namespace velto::platform {

void ignore_sigpipe() {
    static const bool done = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)done;
}

namespace {

using Clock = std::chrono::steady_clock;

// The parent-death signal fires when the thread that forked ends, not the process. Worker
// threads of the task pool may come and go, so every child is forked from this one thread,
// which lives as long as the process.
class Spawner {
public:
    static Spawner& instance() {
        // Never destroyed: children die with us. A forked copy of the process has no spawner
        // thread, so it makes its own.
        static std::mutex guard;
        static Spawner* spawner = nullptr;
        std::lock_guard lock(guard);
        if (!spawner || spawner->m_owner != ::getpid())
            spawner = new Spawner();
        return *spawner;
    }

    void run(const std::function<void()>& job) {
        if (std::this_thread::get_id() == m_thread_id) {
            job();
            return;
        }
        std::packaged_task<void()> task(job);
        auto done = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(task));
        }
        m_wake.notify_one();
        done.get();
    }

private:
    Spawner() {
        std::thread thread([this] { loop(); });
        m_thread_id = thread.get_id();
        thread.detach();
    }

    void loop() {
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_jobs;
    std::thread::id m_thread_id;
    pid_t m_owner = ::getpid();
};

struct ChildFailure {
    int error = 0;
};

}  // namespace

// ---- ExitStatus ----

std::string ExitStatus::debug_text() const {
    if (code)
        return "ExitStatus(ExitStatus(" + std::to_string(*code) + "))";
    if (signal)
        return "ExitStatus(Signal(" + std::to_string(*signal) + "))";
    return "ExitStatus(Unknown)";
}

// ---- search path ----

std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path) {
    if (name.empty())
        return std::nullopt;
    for (const std::string_view dir : records::split(search_path, ':')) {
        if (dir.empty())
            continue;
        std::string candidate(dir);
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// ---- Process ----

// Every child that leads its own group, so the process's way out can end the groups (the
// children's own children included) even where no destructor runs.
struct GroupRegistry {
    std::mutex mutex;
    std::vector<Process::State*> states;
    static GroupRegistry& instance() {
        static auto* registry = new GroupRegistry();  // outlives every static destructor
        return *registry;
    }
};

struct Process::State {
    pid_t pid = -1;
    Fd pidfd;  // stays open until the state goes: a waiter may be polling it
    bool own_group = false;
    std::mutex mutex;  // guards status and the reaping, so a kill never hits a reused pid
    std::optional<ExitStatus> status;
    std::optional<Pipe> in, out, err;

    ~State() {
        if (own_group) {
            auto& registry = GroupRegistry::instance();
            std::lock_guard lock(registry.mutex);
            std::erase(registry.states, this);
        }
    }

    // Caller holds the mutex.
    Result<std::optional<ExitStatus>> poll_exit() {
        if (status)
            return status;
        int raw = 0;
        for (;;) {
            pid_t r = ::waitpid(pid, &raw, WNOHANG);
            if (r == 0)
                return std::optional<ExitStatus>();
            if (r == pid)
                break;
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        ExitStatus exit;
        if (WIFEXITED(raw))
            exit.code = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw))
            exit.signal = WTERMSIG(raw);
        status = exit;
        return status;
    }
};

Process::Process(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        m_state = std::move(other.m_state);
    }
    return *this;
}
Process::~Process() {
    kill_and_reap();
}

pid_t Process::pid() const {
    return m_state ? m_state->pid : -1;
}

std::optional<Pipe> Process::take_stdin() {
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->in, std::nullopt);
}
std::optional<Pipe> Process::take_stdout() {
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->out, std::nullopt);
}
std::optional<Pipe> Process::take_stderr() {
    if (!m_state)
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->err, std::nullopt);
}

Result<std::optional<ExitStatus>> Process::try_wait() {
    if (!m_state)
        return os_error(ECHILD);
    std::lock_guard lock(m_state->mutex);
    return m_state->poll_exit();
}

Result<std::optional<ExitStatus>> Process::wait_for(std::chrono::milliseconds timeout) {
    if (!m_state)
        return os_error(ECHILD);
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int pidfd;
        {
            std::lock_guard lock(m_state->mutex);
            auto exit = m_state->poll_exit();
            if (!exit || *exit)
                return exit;
            pidfd = m_state->pidfd.get();
        }
        if (Clock::now() >= deadline)
            return std::optional<ExitStatus>();
        if (pidfd >= 0) {
            // Readable once the child has ended; it lives as long as the state.
            auto ready = wait_ready(pidfd, POLLIN, deadline);
            if (!ready && ready.error().code != ETIMEDOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(2), deadline - Clock::now()));
        }
    }
}

Result<std::optional<ProcessOutput>> Process::collect_output(std::chrono::milliseconds timeout,
                                                             std::size_t keep) {
    if (!m_state)
        return os_error(ECHILD);
    const auto deadline = Clock::now() + timeout;
    ProcessOutput output;
    std::optional<Pipe> out = take_stdout();
    std::optional<Pipe> err = take_stderr();
    const std::array<std::pair<std::optional<Pipe>*, std::string*>, 2> streams{
        {{&out, &output.out}, {&err, &output.err}}};
    std::array<char, 16384> chunk{};
    auto ended = [&]() -> Result<std::optional<ProcessOutput>> {
        kill_and_reap();
        return std::optional<ProcessOutput>();
    };
    for (;;) {
        std::array<pollfd, 2> items{};
        std::array<std::size_t, 2> which{};
        nfds_t count = 0;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto& pipe = *streams[i].first;
            if (!pipe || !pipe->is_open())
                continue;
            items[count] = pollfd{pipe->fd(), POLLIN, 0};
            which[count++] = i;
        }
        if (count == 0)
            break;
        // Checked before each poll: a child that never stops writing must not outlast it.
        if (Clock::now() >= deadline)
            return ended();
        const int ready = ::poll(items.data(), count, poll_milliseconds(deadline));
        if (ready == 0)
            return ended();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            kill_and_reap();
            return os_error(saved);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (items[i].revents == 0)
                continue;
            const auto& [pipe, text] = streams[which[i]];
            const auto got = read_some_until((*pipe)->fd(), chunk, deadline);
            if (!got && got.error().code == ETIMEDOUT)
                continue;  // the check before the next poll ends it
            if (!got || *got == 0) {
                (*pipe)->close();  // its end, or a pipe that cannot be read any more
                continue;
            }
            const auto room = keep - std::min(keep, text->size());
            text->append(chunk.data(), std::min(room, *got));
        }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    VELTO_TRY(status, wait_for(std::max(left, std::chrono::milliseconds(0))));
    if (!status)
        return ended();
    output.status = *status;
    return std::optional<ProcessOutput>(std::move(output));
}

Result<ExitStatus> Process::wait() {
    for (;;) {
        VELTO_TRY(exit, wait_for(std::chrono::hours(24)));
        if (exit)
            return *exit;
    }
}

Result<void> Process::signal(int signal_number) {
    if (!m_state)
        return os_error(ESRCH);
    std::lock_guard lock(m_state->mutex);
    if (m_state->status)
        return {};
    // While not reaped, the pid (and the group it leads) cannot be reused.
    pid_t target = m_state->own_group ? -m_state->pid : m_state->pid;
    if (::kill(target, signal_number) != 0) {
        if (errno == ESRCH && m_state->own_group && ::kill(m_state->pid, signal_number) == 0)
            return {};
        return os_error(errno);
    }
    return {};
}

Result<void> Process::kill() {
    return signal(SIGKILL);
}

void end_child_process_groups_on_termination() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, s);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    std::thread([set] {
        int received = 0;
        while (::sigwait(&set, &received) != 0) {
        }
        end_child_process_groups();
        remove_fresh_private_folders();  // as at the end of a run that was not signalled
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(128 + received);
    }).detach();
}

void end_child_process_groups() {
    auto& registry = GroupRegistry::instance();
    std::lock_guard lock(registry.mutex);
    for (Process::State* state : registry.states) {
        std::unique_lock held(state->mutex, std::try_to_lock);
        // Not reaped yet while a waiter holds it, so the group id is still this child's.
        if (!held.owns_lock() || !state->status)
            ::kill(-state->pid, SIGKILL);
        if (held.owns_lock() && !state->status) {
            int raw = 0;
            while (::waitpid(state->pid, &raw, 0) < 0 && errno == EINTR) {
            }
            state->status = ExitStatus{};
        }
    }
}

void Process::kill_and_reap() {
    if (!m_state)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        auto exit = m_state->poll_exit();
        // A leader that exited may leave its own children in the group.
        if (exit && *exit) {
            if (m_state->own_group)
                ::kill(-m_state->pid, SIGKILL);
            return;
        }
    }
    (void)kill();
    (void)wait();
}

void Process::release() {
    m_state.reset();
}

Result<Process> Process::start(const ProcessOptions& options) {
    ignore_sigpipe();

    // Environment: inherited entries, then the overrides.
    std::vector<std::string> env;
    if (options.inherit_environment)
        for (char** entry = environ; entry && *entry; ++entry)
            env.emplace_back(*entry);
    // Children share our private temporary folder (the tool server looks for its cancel
    // signals there) unless the caller names one.
    if (options.inherit_environment &&
        std::none_of(options.environment.begin(), options.environment.end(),
                     [](const EnvOverride& change) { return change.name == "TMPDIR"; })) {
        if (auto temp = private_temp_dir()) {
            std::erase_if(env, [](const std::string& e) { return e.starts_with("TMPDIR="); });
            env.push_back("TMPDIR=" + temp->string());
        }
    }
    std::optional<std::string> path_override;
    for (const auto& change : options.environment) {
        std::string prefix = change.name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        if (change.value)
            env.push_back(prefix + *change.value);
        if (change.name == "PATH")
            path_override = change.value.value_or("");
    }

    // The program: a name without a slash is searched on PATH; a relative path is taken
    // from our current directory, not the child's working directory.
    std::string program;
    if (options.program.empty())
        return os_error(ENOENT);
    if (options.program.find('/') == std::string::npos) {
        std::string search;
        if (path_override)
            search = *path_override;
        else if (const char* path = ::getenv("PATH"))
            search = path;
        else
            search = "/usr/local/bin:/usr/bin:/bin";
        auto found = find_on_path(options.program, search);
        if (!found)
            return os_error(ENOENT);
        program = std::move(*found);
    } else if (options.program.front() != '/') {
        std::array<char, 4096> cwd{};
        if (!::getcwd(cwd.data(), cwd.size()))
            return os_error(errno);
        program = std::string(cwd.data()) + "/" + options.program;
    } else {
        program = options.program;
    }

    std::vector<char*> argv;
    std::string argv0 = options.program;
    argv.push_back(argv0.data());
    std::vector<std::string> args = options.args;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* cwd = options.working_directory ? options.working_directory->c_str() : nullptr;

    // The child's ends are closed in the parent after fork.
    PipeEnds in, out, err, report;
    const bool pipe_stdin = options.pipe_stdin && !options.stdin_fd;
    for (auto [wanted, pipe] : {std::pair{pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                                std::pair{options.pipe_stderr, &err}, std::pair{true, &report}}) {
        if (!wanted)
            continue;
        auto made = make_pipe();
        if (!made)
            return os_error(made.error().code);
        *pipe = std::move(made).value();
    }
    Fd null_fd;
    if ((!pipe_stdin && !options.stdin_fd) || !options.pipe_stdout) {
        null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd)
            return os_error(errno);
    }

    const int given_stdin = options.stdin_fd.value_or(-1);
    const pid_t parent = ::getpid();
    const bool own_group = options.own_process_group;
    const bool outlive = options.outlive_parent;
    pid_t pid = -1;
    int fork_error = 0;
    Spawner::instance().run([&] {
        pid = ::fork();
        if (pid < 0) {
            fork_error = errno;
            return;
        }
        if (pid > 0)
            return;
        // Child: async-signal-safe calls only from here to exec.
        auto die = [&](int error) {
            ChildFailure failure{error};
            ssize_t ignored = ::write(report.write.get(), &failure, sizeof failure);
            (void)ignored;
            ::_exit(127);
        };
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < 32; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::signal(s, SIG_DFL);
        if (own_group)
            ::setpgid(0, 0);
        if (!outlive) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);  // the parent is already gone
        }
        int in_fd = in.read ? in.read.get() : given_stdin >= 0 ? given_stdin : null_fd.get();
        int out_fd = out.write ? out.write.get() : null_fd.get();
        if (::dup2(in_fd, 0) < 0)
            die(errno);
        if (::dup2(out_fd, 1) < 0)
            die(errno);
        if (err.write && ::dup2(err.write.get(), 2) < 0)
            die(errno);
        if (cwd && ::chdir(cwd) != 0)
            die(errno);
        // Descriptors that others opened without close-on-exec do not leak into the child.
        ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::execve(program.c_str(), argv.data(), envp.data());
        die(errno);
    });
    if (pid < 0)
        return os_error(fork_error);
    null_fd.reset();
    in.read.reset();
    out.write.reset();
    err.write.reset();
    report.write.reset();

    auto state = std::make_unique<State>();
    state->pid = pid;
    state->own_group = own_group;
    if (own_group) {
        ::setpgid(pid, pid);  // closes the race with the child's own setpgid
        auto& registry = GroupRegistry::instance();
        std::lock_guard lock(registry.mutex);
        registry.states.push_back(state.get());
    }

    // A whole record from the child, or the end of the pipe at its exec.
    ChildFailure failure{};
    const auto got =
        read_full(report.read.get(), std::span(reinterpret_cast<char*>(&failure), sizeof failure),
                  std::nullopt);
    report.read.reset();
    if (got && *got == sizeof failure) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return os_error(failure.error);
    }

    state->pidfd.reset(static_cast<int>(
        ::syscall(SYS_pidfd_open, pid, 0)));  // -1 on old kernels: waits then poll instead
    if (state->pidfd)
        ::fcntl(state->pidfd.get(), F_SETFD, FD_CLOEXEC);
    if (in.write)
        state->in.emplace(std::move(in.write));
    if (out.read)
        state->out.emplace(std::move(out.read));
    if (err.read)
        state->err.emplace(std::move(err.read));
    return Process(std::move(state));
}

}  // namespace velto::platform
