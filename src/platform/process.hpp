#pragma once
// Child processes with piped standard streams. A program is started from an argument vector
// (never through a shell), looked up on the search path when its name has no slash, in a
// working directory of the caller's choice, with the parent's environment plus overrides.
// Every descriptor we create is close-on-exec, so a child sees only its three streams.
// Children die with the application (parent-death signal), and a Process that goes out of
// scope without having been waited for kills and reaps its child: nothing is left behind.
//
// Failures are values carrying the system's text in the form "{description} (os error {code})".

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/pipe.hpp"
#include "records/result.hpp"

namespace velto::platform {

// Ignores SIGPIPE for the whole process, so a write to a closed pipe fails with EPIPE
// ("Broken pipe (os error 32)") instead of killing us. Idempotent; Process::start calls it.
void ignore_sigpipe();

struct ExitStatus {
    std::optional<int> code{};    // set when the process exited
    std::optional<int> signal{};  // set when a signal ended it
    bool success() const { return code && *code == 0; }
    // "ExitStatus(ExitStatus(1))" for exit code 1, "ExitStatus(Signal(9))" for SIGKILL.
    std::string debug_text() const;
    bool operator==(const ExitStatus&) const = default;
};

struct EnvOverride {
    std::string name{};
    std::optional<std::string> value{};  // absent: remove the variable
};

struct ProcessOptions {
    std::string program{};            // a path, or a name looked up on PATH
    std::vector<std::string> args{};  // the arguments after the program name
    std::optional<std::string> working_directory{};
    bool inherit_environment = true;
    std::vector<EnvOverride> environment{};  // applied over the inherited (or empty) one
    bool pipe_stdin = true;                  // otherwise /dev/null (or stdin_fd)
    // A descriptor of ours (above 2) that becomes the child's standard input in place of a pipe;
    // the caller keeps its own and closes it.
    std::optional<int> stdin_fd{};
    bool pipe_stdout = true;  // otherwise /dev/null
    bool pipe_stderr = true;  // otherwise inherited from us
    // The child leads a new process group, and kill()/signal() reach the whole group.
    bool own_process_group = false;
    // The child may outlive us: no parent-death signal. Pair with Process::release().
    bool outlive_parent = false;
};

// What a child wrote on its standard output and error, and how it ended.
struct ProcessOutput {
    ExitStatus status{};
    std::string out{};
    std::string err{};
};

class Process {
public:
    // Starts the program. Failures: the search (ENOENT when no executable of that name is on
    // PATH, EACCES for a path that cannot be executed), the working directory (its chdir
    // error), pipe or fork failures, or the exec failure reported back from the child.
    static Result<Process> start(const ProcessOptions& options);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Kills and reaps a child that was not waited for.
    ~Process();

    pid_t pid() const;
    // The parent's pipe ends, each taken once; absent when not piped or already taken.
    std::optional<Pipe> take_stdin();
    std::optional<Pipe> take_stdout();
    std::optional<Pipe> take_stderr();

    // Has the child ended? Never waits. The status is kept once known.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits until the child has ended.
    Result<ExitStatus> wait();
    // Waits at most `timeout`; nullopt when the child still runs.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    // Reads standard output and error together, so a child that fills one pipe while we wait
    // on the other never blocks, until both have ended and the child has exited, all within
    // `timeout`. Each text keeps its first `keep` bytes; the rest is read and dropped. At the
    // deadline the child (its group, when it leads one) is killed and reaped: nullopt.
    Result<std::optional<ProcessOutput>> collect_output(std::chrono::milliseconds timeout,
                                                        std::size_t keep = std::size_t{64} * 1024);
    // SIGKILL (to the group when it has its own). No-op once the child has been reaped.
    Result<void> kill();
    Result<void> signal(int signal_number);
    // kill() and wait(), ignoring failures; safe to call more than once.
    void kill_and_reap();
    // Lets the child go without killing or waiting for it (a hand-over to a program that
    // must run on after us). The Process is empty afterwards.
    void release();

    struct State;

private:
    explicit Process(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Ends every child that leads its own group, with everything in its group, and reaps the
// children: the way out of the process (the tool server's own children must not outlive us).
void end_child_process_groups();

// Blocks SIGTERM, SIGINT and SIGHUP (call while the process has one thread, so every later
// thread inherits the mask) and answers them on a thread of their own: the child groups end and
// the fresh private folders that hold nothing go, then the process exits with 128 + the signal.
// Children get an empty mask at their start.
void end_child_process_groups_on_termination();

// The full path of an executable named `name` on `search_path` (colon-separated; empty
// entries are skipped rather than meaning the current directory), or nullopt.
std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path);

}  // namespace velto::platform
