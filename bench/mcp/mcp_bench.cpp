// Round trips of tools/call through McpClient against velto-server, the same exchange over the
// bare pipes as a baseline, and the CPU a connected but idle client uses. Prints its figures.

#include <spdlog/spdlog.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mcp/client.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velto::mcp::McpClient;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process, all its threads together, so a client's background threads are
// counted. A child process such as the server is not.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The same request and answer lines over the pipes, without the client: what the server and
// the pipes cost by themselves.
double raw_round_trip_us(int count) {
    auto started = velto::platform::Process::start({.program = VELTO_SERVER_BINARY});
    if (!started)
        return -1;
    auto in = started->take_stdin();
    velto::platform::LineReader out(std::move(*started->take_stdout()),
                                    velto::mcp::max_server_line);
    // The server's diagnostics must be read, or it blocks once the pipe is full.
    std::thread drain(
        [err = std::make_shared<velto::platform::Pipe>(std::move(*started->take_stderr()))] {
            // Runs until a read fails or returns 0 bytes at end of stream. The join at the end of
            // the function waits for exactly that.
            char buffer[8192];
            while (true) {
                auto n = err->read_some(buffer);
                if (!n || *n == 0)
                    return;
            }
        });
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // The trailing newline ends the message, since the exchange is one line each way. The id
        // changes with i, but the answer is not parsed or matched against it.
        std::string line =
            R"({"jsonrpc":"2.0","id":"req_)" + std::to_string(i) +
            R"(","method":"tools/call","params":{"arguments":{"message":"ping"},"name":"echo"}})"
            "\n";
        if (!in->write_all(line)) {
            // A std::thread that is still joinable when destroyed ends the program, and a join
            // here could wait on a server that is still running. The detached thread stays valid
            // because it shares ownership of the pipe.
            drain.detach();
            return -1;
        }
        auto answer = out.read_line();
        if (!answer || !*answer) {
            drain.detach();
            return -1;
        }
    }
    // Mean microseconds per round trip, taken before the shutdown below so that it is not counted:
    // 0.5 s over 10,000 calls gives 50 us.
    double us = seconds_since(start) * 1e6 / count;
    // The order matters: end of input first, then the wait for the process, then the join, as the
    // drain thread ends only once the server's stderr does.
    in->close();
    (void)started->wait();
    drain.join();
    return us;
}

}  // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    auto client = McpClient::create(VELTO_SERVER_BINARY, {});
    if (auto connected = client->connect(); !connected) {
        std::fprintf(stderr, "connect failed: %s\n", connected.error().message.c_str());
        return 1;
    }
    const velto::records::json arguments = {{"message", "ping"}};

    constexpr int sequential = 10'000;
    // The clock starts after connect, so start-up is left out of the per-call figure.
    auto start = Clock::now();
    for (int i = 0; i < sequential; ++i)
        if (!client->call_tool("echo", arguments)) {
            std::fprintf(stderr, "call %d failed\n", i);
            return 1;
        }
    double seq_seconds = seconds_since(start);
    double client_us = seq_seconds * 1e6 / sequential;
    double raw_us = raw_round_trip_us(sequential);

    constexpr int threads = 8, per_thread = 125;
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    // One client is shared by 8 threads, 1,000 calls in all. Creating the threads falls inside the
    // timed span.
    start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                if (!client->call_tool("echo", arguments))
                    ++failures;
        });
    for (auto& w : workers)
        w.join();
    double par_seconds = seconds_since(start);

    // Idle: connected, nothing asked.
    const double idle_window = 3.0;
    // The workers are joined by now and the client is still connected, so what is measured is its
    // idle cost.
    double cpu_before = cpu_seconds();
    auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_window));
    // Divides by the measured time, since a sleep may overrun: 0.003 s of CPU over 3 s is 0.1%.
    double idle_cpu = (cpu_seconds() - cpu_before) / seconds_since(idle_start) * 100.0;
    client->disconnect();

    std::printf("tools/call round trips through McpClient against velto-server\n");
    std::printf("  sequential: %d calls in %.3f s = %.0f round trips/s, %.1f us per call\n",
                sequential, seq_seconds, sequential / seq_seconds, client_us);
    std::printf("  bare pipes, same lines, no client: %.1f us per round trip\n", raw_us);
    std::printf("  client's added latency: %.1f us per call\n", client_us - raw_us);
    std::printf("  8 threads x %d: %d calls in %.3f s = %.0f round trips/s (%d failed)\n",
                per_thread, threads * per_thread, par_seconds, threads * per_thread / par_seconds,
                failures.load());
    std::printf("  idle connected client: %.3f%% of one core over %.0f s\n", idle_cpu, idle_window);
    // Only the parallel calls are tallied here; a failed sequential call has already returned 1.
    return failures.load() == 0 ? 0 : 1;
}
