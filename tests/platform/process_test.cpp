/*
 * Starts real programs through Process and checks what a caller gets back: bytes on the three
 * pipes, exit statuses, error texts and kinds, and which processes are still there afterwards.
 * Cases that need just the finished result go through run(), which starts the child, closes its
 * input, drains both outputs and then waits. Cases that talk to a live child, time it or kill it
 * call Process::start themselves and read through LineReader or collect_output. Whether a process
 * has ended is judged from outside, by pid_gone() or by its state in /proc. Short limits stand
 * where a timeout is expected, long ones where it would mean a hang.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.hpp"
#include "tests/support/test_env.hpp"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using velto::test::hang_bound;

// A folder of its own for one case, deleted with its contents when the case ends, also when an
// ASSERT returns early.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string that
        // ends in them.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velto-proc-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Reads a pipe to its end.
std::string drain(Pipe pipe) {
    std::string all;
    char buffer[4096];
    for (;;) {
        // The limit is for one read, not for the whole drain: a child that keeps writing may take
        // longer than 10 s in all.
        auto n = pipe.read_some(buffer, 10s);
        // An error or a timeout ends the loop just as the end of the pipe (0 bytes) does. The
        // caller gets what came so far and notices a failure by the missing text.
        if (!n || *n == 0)
            return all;
        all.append(buffer, *n);
    }
}

// What a finished child left behind: both outputs whole, and how it ended.
struct Run {
    std::string out, err;
    ExitStatus status;
};

// Runs a child to its end with nothing on its input pipe. A failed start is recorded as a test
// failure and gives an empty Run; EXPECT is used because ASSERT cannot return from a function with
// a result.
Run run(ProcessOptions options) {
    auto started = Process::start(options);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    if (!started)
        return {};
    auto& process = *started;
    // Closing our end lets a child that reads its input see the end at once instead of waiting for
    // ever. With no pipe to take, as when stdin_fd is given, there is nothing to close.
    if (auto in = process.take_stdin())
        in->close();
    auto err_pipe = process.take_stderr();
    std::string err;
    // Stderr is drained on a thread of its own while this one drains stdout. Read one after the
    // other, a child that fills the second pipe would block, and the first would never reach its
    // end.
    std::thread err_reader([&] {
        if (err_pipe)
            err = drain(std::move(*err_pipe));
    });
    auto out_pipe = process.take_stdout();
    std::string out = out_pipe ? drain(std::move(*out_pipe)) : "";
    // The join must come before err is read below, since the thread writes it. Waiting for the
    // child comes after both drains, as a child blocked on a full pipe would not exit.
    err_reader.join();
    auto status = process.wait();
    EXPECT_TRUE(status.ok());
    return {out, err, status.ok() ? *status : ExitStatus{}};
}

// Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so true
// means the process was reaped too, not merely that it died.
bool pid_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(PlatformProcess, StartFailuresCarryTheSystemText) {
    TempDir dir;
    std::string plain = dir.path + "/plain.txt";
    std::ofstream(plain) << "not a program";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        const char* name;
        ProcessOptions options;
        std::string text;
    };
    // Error 2 is a missing file, error 13 a refused one. A missing working directory gives the
    // same text as a missing program, so the two cannot be told apart here.
    const Case cases[] = {
        {"name not on the search path",
         {.program = "velto-no-such-program-xyz"},
         "No such file or directory (os error 2)"},
        {"missing absolute path",
         {.program = dir.path + "/missing"},
         "No such file or directory (os error 2)"},
        {"file without execute permission", {.program = plain}, "Permission denied (os error 13)"},
        {"a directory", {.program = dir.path}, "Permission denied (os error 13)"},
        {"missing working directory",
         {.program = "true", .working_directory = dir.path + "/nowhere"},
         "No such file or directory (os error 2)"},
        {"empty PATH override finds nothing",
         {.program = "true", .environment = {{"PATH", ""}}},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto started = Process::start(c.options);
        ASSERT_FALSE(started.ok()) << c.name;
        EXPECT_EQ(started.error().message, c.text) << c.name;
        // Callers tell a missing program by the kind, never by the text.
        EXPECT_EQ(started.error().kind == ErrorKind::not_found, c.text.ends_with("(os error 2)"))
            << c.name;
    }
}

// A shell would expand, split or drop several of these arguments: $HOME, the star, the semicolon,
// the quotes, the empty one.
TEST(PlatformProcess, ArgumentsReachTheChildVerbatimWithoutAShell) {
    const std::vector<std::string> args = {"two words", "$HOME", "a;b && c",     "'q'\"",
                                           "",          "*",     "--password=x", "ü\t"};
    // The program printf gets a backslash and an n here and uses the format again for each
    // argument left. Eight arguments give eight lines, the empty one a blank line.
    std::vector<std::string> full = {"%s\\n"};
    full.insert(full.end(), args.begin(), args.end());
    auto result = run({.program = "printf", .args = full});
    std::string expected;
    for (const auto& a : args)
        expected += a + "\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_TRUE(result.status.success());
}

TEST(PlatformProcess, WorkingDirectoryAndRelativeProgramPath) {
    TempDir dir;
    auto result = run({.program = "pwd", .working_directory = dir.path});
    // pwd prints the path with links resolved, so the expected path is resolved as well, in case
    // the temporary folder is reached through a link.
    EXPECT_EQ(result.out, std::filesystem::canonical(dir.path).string() + "\n");

    // A relative program path is taken from our directory, not the child's.
    std::string script = dir.path + "/hello.sh";
    // The temporary stream closes the file at the end of this statement. A script still open for
    // writing could not be executed ("Text file busy").
    std::ofstream(script) << "#!/bin/sh\necho hello\n";
    ::chmod(script.c_str(), 0755);
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // Taken from the child's directory, the path would mean /hello.sh.
    auto relative = run({.program = "./hello.sh", .working_directory = "/"});
    // The working directory belongs to the whole process, so it is put back before anything else
    // runs and before the folder is deleted.
    std::filesystem::current_path(here);
    EXPECT_EQ(relative.out, "hello\n");
}

TEST(PlatformProcess, EnvironmentInheritsAndOverrides) {
    ::setenv("VELTO_PROC_INHERITED", "from-parent", 1);
    ::setenv("VELTO_PROC_REMOVED", "should-vanish", 1);
    // Three kinds of override: a new name, a new value for an inherited name, and nullopt, which
    // takes the name out altogether.
    auto result = run({.program = "env",
                       .environment = {{"VELTO_PROC_SET", "new value"},
                                       {"VELTO_PROC_INHERITED", "overridden"},
                                       {"VELTO_PROC_REMOVED", std::nullopt}}});
    EXPECT_NE(result.out.find("VELTO_PROC_SET=new value\n"), std::string::npos);
    EXPECT_NE(result.out.find("VELTO_PROC_INHERITED=overridden\n"), std::string::npos);
    // Looks for the old value rather than the name, so a second, stale entry beside the overriding
    // one would be caught too.
    EXPECT_EQ(result.out.find("from-parent"), std::string::npos);
    EXPECT_EQ(result.out.find("VELTO_PROC_REMOVED"), std::string::npos);

    // The program is named by its full path because the child's environment holds no PATH. The
    // exact match below proves that nothing of ours was added.
    auto clean = run({.program = "/usr/bin/env",
                      .inherit_environment = false,
                      .environment = {{"ONLY", "this"}}});
    EXPECT_EQ(clean.out, "ONLY=this\n");
}

TEST(PlatformProcess, ThreeSeparatePipes) {
    // The child writes nothing until it has read a line, and then one line to each output, so the
    // answers show that all three pipes are joined to the right streams.
    auto started = Process::start(
        {.program = "sh", .args = {"-c", "read line; echo \"out:$line\"; echo err:$line >&2"}});
    ASSERT_TRUE(started.ok());
    auto in = started->take_stdin();
    ASSERT_TRUE(in);
    EXPECT_FALSE(started->take_stdin()) << "a pipe end is handed out once";
    ASSERT_TRUE(in->write_all("ping\n", 5s).ok());
    in->close();
    auto err = started->take_stderr();
    LineReader out(std::move(*started->take_stdout()), test::max_child_line);
    auto line = out.read_line(10s);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->value_or("<eof>"), "out:ping");
    // Reading stdout first and stderr afterwards is fine here: a few bytes fit in the pipe, so the
    // child cannot block on them.
    EXPECT_EQ(drain(std::move(*err)), "err:ping\n");
    EXPECT_TRUE(started->wait()->success());
}

TEST(PlatformProcess, OnlyTheStandardStreamsReachTheChild) {
    // A descriptor opened without close-on-exec by some other code in the process.
    int stray = ::open("/dev/null", O_RDONLY);
    // Below 3 it would have taken the place of a closed standard stream, and the child would hold
    // that number anyway.
    ASSERT_GE(stray, 3);
    // ls lists its own descriptors: the three streams and the directory it is reading (3).
    auto result = run({.program = "ls", .args = {"/proc/self/fd"}});
    ::close(stray);
    // A leaked descriptor shows as an extra number: with stray at 3, ls would open its directory
    // as 4 and print five lines.
    EXPECT_EQ(result.out, "0\n1\n2\n3\n") << "the child holds more than its three streams";
}

TEST(PlatformProcess, ExitStatusesAndTheirDebugText) {
    struct Case {
        std::vector<std::string> args;
        ExitStatus status;
        std::string text;
    };
    // The last shell kills itself, so its status carries a signal and no exit code of its own.
    const Case cases[] = {
        {{"-c", "exit 0"}, {.code = 0}, "ExitStatus(ExitStatus(0))"},
        {{"-c", "exit 1"}, {.code = 1}, "ExitStatus(ExitStatus(1))"},
        {{"-c", "exit 42"}, {.code = 42}, "ExitStatus(ExitStatus(42))"},
        {{"-c", "kill -TERM $$"}, {.signal = SIGTERM}, "ExitStatus(Signal(15))"},
    };
    for (const auto& c : cases) {
        auto result = run({.program = "sh", .args = c.args});
        EXPECT_EQ(result.status, c.status) << c.text;
        EXPECT_EQ(result.status.debug_text(), c.text);
    }
}

TEST(PlatformProcess, NonWaitingQueryKillAndTimedWait) {
    auto started = Process::start({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(started.ok());
    auto& process = *started;
    // The answers have two layers: the outer one tells whether the query worked, the inner one is
    // empty while the child still runs.
    auto running = process.try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(*running);
    // Running out of time is not an error here, unlike in the pipe reads and writes: the result is
    // ok and empty inside.
    auto waited = process.wait_for(50ms);
    ASSERT_TRUE(waited.ok());
    EXPECT_FALSE(*waited) << "sleep 30 cannot have ended";

    ASSERT_TRUE(process.kill().ok());
    auto ended = process.wait_for(hang_bound());
    ASSERT_TRUE(ended.ok());
    ASSERT_TRUE(*ended);
    // The signal shows that the kill ended it, not the sleep running out.
    EXPECT_EQ((*ended)->signal, SIGKILL);
    // Once reaped, the status stays and kill is a no-op (the pid may already be reused).
    EXPECT_EQ(process.try_wait()->value(), **ended);
    EXPECT_TRUE(process.kill().ok());
    EXPECT_TRUE(pid_gone(process.pid()));
}

TEST(PlatformProcess, BrokenPipeIsAnErrorTextNotASignal) {
    auto started = Process::start({.program = "true"});
    ASSERT_TRUE(started.ok());
    auto in = started->take_stdin();
    // The wait comes first so that the pipe's reading end is surely closed. Written while the
    // child still ran, the text could have gone into the pipe's buffer and succeeded.
    ASSERT_TRUE(started->wait().ok());
    auto written = in->write_all("anyone there?\n", 5s);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
    // The form without a time limit must report the same error. That the test is still running
    // shows that SIGPIPE did not kill it.
    auto blocking = in->write_all("again\n");
    ASSERT_FALSE(blocking.ok());
    EXPECT_EQ(blocking.error().message, "Broken pipe (os error 32)");
}

TEST(PlatformProcess, ChildGetsTheDefaultBrokenPipeSignal) {
    // With SIGPIPE ignored in the child, yes would report EPIPE on stderr instead of dying.
    auto result = run({.program = "sh", .args = {"-c", "yes | head -n 1"}});
    EXPECT_EQ(result.out, "y\n");
    EXPECT_EQ(result.err, "");
}

TEST(PlatformProcess, WriteToAReaderThatStopsReadingHitsItsDeadline) {
    auto started = Process::start({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(started.ok());
    auto in = started->take_stdin();
    // 4 << 20 is 4,194,304 bytes, and sleep never reads its input, so the write must stall
    // partway.
    std::string big(4 << 20, 'x');  // far more than a pipe holds
    auto before = std::chrono::steady_clock::now();
    auto written = in->write_all(big, 200ms);
    auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, write_timeout_text);
    EXPECT_EQ(written.error().kind, ErrorKind::timed_out);
    // Wide enough for a slow machine, yet well under the 30 s after which the child would end by
    // itself and break the pipe.
    EXPECT_LT(took, 10s);
    started->kill_and_reap();
    EXPECT_TRUE(pid_gone(started->pid()));
}

TEST(PlatformProcess, ReadTimeoutAndLongLines) {
    // The child waits for a line before it writes, so the first read is sure to time out. It then
    // sends 20000 times "a", a line feed, and "last" with no line feed after it.
    auto started = Process::start(
        {.program = "sh",
         .args = {"-c", "read go; head -c 20000 /dev/zero | tr '\\0' a; printf '\\nlast'"}});
    ASSERT_TRUE(started.ok());
    auto in = started->take_stdin();
    LineReader out(std::move(*started->take_stdout()), test::max_child_line);
    auto nothing = out.read_line(50ms);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message, read_timeout_text);
    EXPECT_EQ(nothing.error().kind, ErrorKind::timed_out);
    // The timeout must not spoil the reader: the same one goes on to read the lines that follow.
    ASSERT_TRUE(in->write_all("go\n").ok());
    auto line = out.read_line(10s);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->value_or(""), std::string(20000, 'a'));
    auto last = out.read_line(10s);
    ASSERT_TRUE(last.ok());
    // Text left at the end without a line feed still counts as a line; the read after it reports
    // the end, as an ok but empty result.
    EXPECT_EQ(last->value_or("<eof>"), "last");
    auto eof = out.read_line(10s);
    ASSERT_TRUE(eof.ok());
    EXPECT_FALSE(*eof);
    started->wait().value();
}

// Lines up to the reader's bound come whole; a longer one fails the read, and every read after
// it, whether its line feed comes or not.
TEST(PlatformProcess, ALineAboveTheReadersBoundFailsEveryReadFromIt) {
    constexpr std::size_t bound = 16;
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> lines;  // read before the failure (or the end)
        bool too_long;
    };
    const std::string full(bound, 'a');
    // The line feed does not count towards the bound: 16 letters pass with or without it, 17 fail.
    // In the second case "next" is never delivered, though it is short enough.
    const std::vector<Case> cases = {
        {"a line of exactly the bound", full + "\n" + full, {full, full}, false},
        {"one byte more", "ok\n" + full + "b\nnext\n", {"ok"}, true},
        {"the last piece, without a line feed", "ok\n" + full + "b", {"ok"}, true},
    };
    for (const auto& c : cases) {
        auto started = Process::start({.program = "printf", .args = {"%s", c.output}});
        ASSERT_TRUE(started.ok()) << started.error().message;
        LineReader out(std::move(*started->take_stdout()), bound);
        for (const auto& expected : c.lines) {
            auto line = out.read_line(hang_bound());
            ASSERT_TRUE(line.ok()) << c.what << ": " << line.error().message;
            EXPECT_EQ(line->value_or("<eof>"), expected) << c.what;
        }
        // Reads twice to show that the outcome is lasting: the failure comes again, and so does
        // the end of the output.
        for (int again = 0; again < 2; ++again) {
            auto after = out.read_line(hang_bound());
            if (c.too_long) {
                ASSERT_FALSE(after.ok()) << c.what;
                EXPECT_EQ(after.error().message, "a line is longer than 16 bytes") << c.what;
            } else {
                ASSERT_TRUE(after.ok()) << c.what << ": " << after.error().message;
                EXPECT_FALSE(*after) << c.what;
            }
        }
        EXPECT_TRUE(started->wait()->success()) << c.what;
    }

    // A writer that never ends its line is given up on at the bound, while it still writes.
    auto endless = Process::start({.program = "cat", .args = {"/dev/zero"}});
    ASSERT_TRUE(endless.ok()) << endless.error().message;
    LineReader out(std::move(*endless->take_stdout()), std::size_t{1} << 20);
    auto line = out.read_line(hang_bound());
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().message, line_too_long_text(std::size_t{1} << 20));
    // The reader still holds the pipe, so cat is blocked on a full pipe rather than ended by a
    // broken one.
    EXPECT_FALSE(endless->try_wait().value()) << "the writer still runs";
    endless->kill_and_reap();
}

TEST(PlatformProcess, DroppingAProcessKillsAndReapsIt) {
    // Kept outside the block, as the Process it is taken from is destroyed at the closing brace.
    pid_t pid;
    {
        auto started = Process::start({.program = "sleep", .args = {"30"}});
        ASSERT_TRUE(started.ok());
        pid = started->pid();
        EXPECT_FALSE(pid_gone(pid));
    }
    // Checked at once, without polling: the destructor must have reaped the child before it
    // returned.
    EXPECT_TRUE(pid_gone(pid)) << "killed and reaped, not left as a zombie";
}

TEST(PlatformProcess, OwnProcessGroupKillReachesGrandchildren) {
    // The shell starts a sleep in the background, prints its pid ($!) and waits. Both are in the
    // new group, which is what lets one kill reach the sleep as well.
    auto started = Process::start(
        {.program = "sh", .args = {"-c", "sleep 30 & echo $!; wait"}, .own_process_group = true});
    ASSERT_TRUE(started.ok());
    LineReader out(std::move(*started->take_stdout()), test::max_child_line);
    // Reads one line and not to the end: the sleep holds the same pipe open, so the end would not
    // come until it died.
    auto line = out.read_line(10s);
    ASSERT_TRUE(line.ok() && *line);
    pid_t grandchild = std::stoi(**line);
    started->kill_and_reap();
    // The grandchild is reparented and reaped by the system; wait for that.
    auto deadline = std::chrono::steady_clock::now() + hang_bound();
    while (!pid_gone(grandchild) && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        // The file begins with the pid, the name in brackets and the state. Splitting at blanks
        // works because the name, (sleep), has none.
        std::string pid_field, name, state;
        if (stat >> pid_field >> name >> state && state == "Z")
            break;  // dead, not yet reaped
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid_field, name, state;
    // Looks once more after the loop, which may also have ended at its deadline. No readable
    // entry, or state Z, counts as dead.
    bool alive = static_cast<bool>(stat >> pid_field >> name >> state) && state != "Z";
    EXPECT_FALSE(alive);
}

TEST(PlatformProcess, ChildDiesWithTheProcessThatStartedIt) {
    // A forked copy of this test starts a child, reports its pid and exits at once.
    int report[2];
    // Carries the child's pid from the forked copy back to this process, which could not learn it
    // otherwise.
    ASSERT_EQ(::pipe(report), 0);
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(report[0]);
        auto started = Process::start({.program = "sleep", .args = {"30"}});
        // A failed start is reported as -1, which the check on the pid below turns into a failure
        // here.
        pid_t child = started ? started->pid() : -1;
        ssize_t ignored = ::write(report[1], &child, sizeof child);
        (void)ignored;
        ::_exit(0);  // no destructors: only the parent-death signal can end the child
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ::waitpid(parent, nullptr, 0);
    ASSERT_GT(child, 0);
    auto deadline = std::chrono::steady_clock::now() + hang_bound();
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid_field, name, state;
        // An entry that cannot be read means the process is gone; Z means it died and waits to be
        // reaped by whoever took it over.
        if (!(stat >> pid_field >> name >> state) || state == "Z") {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(ended) << "an orphaned child outlived its parent";
    // If the check failed, the sleep is ended here so that it does not outlive the test.
    if (!ended)
        ::kill(child, SIGKILL);
}

TEST(PlatformProcess, StartsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element and the vector never moves, so
    // no lock is needed.
    std::vector<std::string> outputs(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &outputs] {
            outputs[i] = run({.program = "echo", .args = {std::to_string(i)}}).out;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

// Dead, or a zombie waiting for the system to reap it.
bool ended_soon(pid_t pid) {
    // Polls because the process is not our child: we cannot wait for it, and its end may come a
    // little after the kill.
    const auto deadline = std::chrono::steady_clock::now() + hang_bound();
    while (std::chrono::steady_clock::now() < deadline) {
        if (pid_gone(pid))
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        if (stat >> pid_field >> name >> state && state == "Z")
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(PlatformProcess, CollectOutputReadsBothPipesUnderOneDeadline) {
    TempDir dir;
    const std::string pid_file = dir.path + "/grandchild";
    // The limit is generous where the child is to finish and 1 s where it never would, so those
    // two cases take about a second each.
    const struct {
        const char* name;
        std::string script;
        std::chrono::milliseconds limit;
        bool finishes;
    } cases[] = {
        // Far more than a pipe holds, on stderr first: reading stdout to its end first would
        // wait for ever on a child blocked writing stderr.
        {"both pipes filled, stderr first",
         "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o; "
         "exit 3",
         hang_bound(), true},
        {"a child whose own child holds the pipes", "sleep 600 & echo $! > " + pid_file + "; wait",
         1s, false},
        {"a child that never stops writing", "yes; exit 0", 1s, false},
    };
    for (const auto& c : cases) {
        // No input pipe is asked for. The group of its own lets the end at the deadline reach what
        // the shell started, not just the shell.
        auto started = Process::start({.program = "sh",
                                       .args = {"-c", c.script},
                                       .pipe_stdin = false,
                                       .own_process_group = true});
        ASSERT_TRUE(started.ok()) << c.name;
        const pid_t child = started->pid();
        // The second argument caps what is kept of each pipe: the first script writes 1,048,576
        // bytes to each, and 4096 of each are expected back.
        auto output = started->collect_output(c.limit, 4096);
        ASSERT_TRUE(output.ok()) << c.name << ": " << output.error().message;
        // Reaching the deadline gives an ok result that is empty inside, not an error.
        ASSERT_EQ(output->has_value(), c.finishes) << c.name;
        if (c.finishes) {
            EXPECT_EQ((*output)->status.code, 3) << c.name;
            EXPECT_EQ((*output)->out, std::string(4096, 'o')) << c.name;
            EXPECT_EQ((*output)->err, std::string(4096, 'e')) << c.name;
            continue;
        }
        // At the deadline the child and all it started were ended, not left running.
        EXPECT_TRUE(pid_gone(child)) << c.name << ": the child was not reaped";
        // Just the second case writes this file. In the third it is missing, the read fails and
        // the check is passed over.
        std::ifstream grandchild(pid_file);
        pid_t left = 0;
        if (grandchild >> left) {
            EXPECT_TRUE(ended_soon(left)) << c.name;
            // Removed so that the next case does not take this pid for its own.
            std::filesystem::remove(pid_file);
        }
    }
}

TEST(PlatformProcess, StandardInputFromADescriptorOfOurs) {
    TempDir dir;
    const std::string file = dir.path + "/input";
    std::ofstream(file) << "from the file\n";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    // The first cat reads the descriptor to its end. Opening /dev/stdin opens the file afresh from
    // its start, so the text comes twice; from a pipe the second cat would get nothing.
    auto result = run({.program = "sh", .args = {"-c", "cat; cat /dev/stdin"}, .stdin_fd = fd});
    EXPECT_EQ(result.out, "from the file\nfrom the file\n");
    EXPECT_TRUE(result.status.success());
    // Ours stays open for us.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    ::close(fd);
}

TEST(PlatformProcess, FindOnPathSkipsEmptyEntriesAndNonExecutables) {
    TempDir dir;
    std::string tool = dir.path + "/velto-tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0644);
    // The right name is not enough: with mode 0644 the file is passed over.
    EXPECT_EQ(find_on_path("velto-tool", dir.path), std::nullopt);
    ::chmod(tool.c_str(), 0755);
    // Two empty entries come before the folder and one after it; they are skipped and do not stop
    // the search.
    EXPECT_EQ(find_on_path("velto-tool", "::" + dir.path + ":"), tool);
    EXPECT_EQ(find_on_path("velto-tool", ""), std::nullopt);
    auto here = std::filesystem::current_path();
    // The tool now lies in the working directory, so a search that took an empty entry for "."
    // would find it.
    std::filesystem::current_path(dir.path);
    EXPECT_EQ(find_on_path("velto-tool", ":"), std::nullopt) << "empty entry is not the cwd";
    std::filesystem::current_path(here);
}

}  // namespace
}  // namespace velto::platform
