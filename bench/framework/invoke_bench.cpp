// Round trips of page calls through the headless back end: routing, the access decision, the
// command task and the answer channel. Prints invocations per second and MiB/s.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "app/app_context.hpp"
#include "framework/builder.hpp"
#include "framework/command.hpp"
#include "framework/headless/headless.hpp"

namespace {

using namespace velto;
using fw::json;

// Answers with the length instead of the text, so the reply stays a few bytes and the
// large-argument benchmark measures the way in alone. A missing or mistyped "text" goes back as
// the error of read.
Result<json> echo(fw::Call& call) {
    auto text = call.args().read<std::string>("text");
    if (!text)
        return std::move(text).error();
    return json(text->size());
}

// Both names share one handler, so the difference between their figures comes from how the command
// is run.
const fw::Command commands[] = {{"echo_text", fw::Runs::task, echo},
                                {"echo_now", fw::Runs::at_once, echo}};

// One application for the whole run, its loop on a thread of its own.
class BenchApp {
public:
    // The order matters: m_app must be set before the thread starts, because the thread runs it at
    // once, and the constructor waits until the loop is up so that no benchmark calls into an
    // application that is still starting. A failed build aborts, as nothing could be measured.
    BenchApp() {
        fw::Builder builder;
        builder.plugin(fw::plugins::fs()).commands(commands);
        auto app = builder.build(app::create_app_context(), m_backend.backend());
        if (!app)
            std::abort();
        m_app = std::make_unique<fw::Application>(std::move(*app));
        m_loop = std::thread([this] { m_app->run(); });
        m_backend.wait_until_running(std::chrono::seconds(30));
    }
    // The loop is told to end before the join, which would otherwise wait for ever. Both happen
    // before the members go, so the thread never runs a destroyed application.
    ~BenchApp() {
        m_backend.exit(0);
        m_loop.join();
    }
    const fw::headless::HeadlessBackend& backend() const { return m_backend; }

private:
    // Declared first and so destroyed last, after the application that was built on it.
    fw::headless::HeadlessBackend m_backend = fw::headless::HeadlessBackend::create();
    std::unique_ptr<fw::Application> m_app;
    std::thread m_loop;
};

// Built on the first call and shared by the benchmarks from then on. Each of them calls this
// before its timed loop, so the start-up is not in the figures.
BenchApp& bench_app() {
    static BenchApp app;
    return app;
}

constexpr int small_calls = 100'000;

// 100,000 calls one after the other: each waits for its answer.
void BM_SmallInvocationsSequential(benchmark::State& state, const char* command) {
    auto& app = bench_app();
    const json args{{"text", "hello"}};
    for (auto _ : state) {
        for (int i = 0; i < small_calls; ++i) {
            auto reply = app.backend().invoke_wait(command, args);
            if (!reply)
                state.SkipWithError(reply.error().message.c_str());
        }
    }
    // The library divides this by the elapsed time: 100,000 calls in 2 s show as 50,000 per
    // second.
    state.counters["invocations/s"] = benchmark::Counter(
        static_cast<double>(small_calls) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
// One iteration already holds 100,000 calls, so it is not repeated. Real time is used because much
// of the work runs on other threads, whose CPU time the benchmark thread would not show.
BENCHMARK_CAPTURE(BM_SmallInvocationsSequential, at_once, "echo_now")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SmallInvocationsSequential, task, "echo_text")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// Calls a command of a plugin instead of one from the table above, so it goes through the plugin's
// route.
BENCHMARK_CAPTURE(BM_SmallInvocationsSequential, plugin_at_once, "plugin:app|version")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 100,000 calls in flight at once, as a busy page would send them.
void BM_SmallInvocationsPipelined(benchmark::State& state) {
    auto& app = bench_app();
    const json args{{"text", "hello"}};
    for (auto _ : state) {
        // A latch works once, so each iteration makes its own. The callbacks hold a reference to
        // it, and wait() keeps it alive until all have counted down; a single call left unanswered
        // would block here for good.
        std::latch done(small_calls);
        for (int i = 0; i < small_calls; ++i) {
            app.backend().invoke("echo_text", args, "main", std::string(fw::content_origin),
                                 [&done](fw::Reply) { done.count_down(); });
        }
        done.wait();
    }
    state.counters["invocations/s"] = benchmark::Counter(
        static_cast<double>(small_calls) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallInvocationsPipelined)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

constexpr std::size_t ten_mib = 10u * 1024u * 1024u;

// One 10 MiB text argument into a command task.
void BM_LargePayloadIn(benchmark::State& state) {
    auto& app = bench_app();
    // Built once outside the timed loop, so making the 10 MiB string is not measured.
    const json args{{"text", std::string(ten_mib, 'a')}};
    for (auto _ : state) {
        auto reply = app.backend().invoke_wait("echo_text", args);
        if (!reply)
            state.SkipWithError(reply.error().message.c_str());
    }
    state.counters["MiB/s"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargePayloadIn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One 10 MiB file read back as a bytes answer.
void BM_LargePayloadOut(benchmark::State& state) {
    auto& app = bench_app();
    // The process id in the name keeps two runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("velto-bench-" + std::to_string(::getpid()) + ".bin");
    {
        // The block closes the stream, which flushes the file before the first read.
        std::ofstream out(path, std::ios::binary);
        std::string block(ten_mib, 'b');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const json args{{"path", path.string()}};
    for (auto _ : state) {
        auto reply = app.backend().invoke_wait("plugin:fs|read_file", args);
        // The error is tested first, since a failed reply holds no value to look at. A short
        // answer counts as a failure too, because the rate below assumes 10 MiB for each
        // iteration.
        if (!reply || std::get<fw::Bytes>(*reply).size() != ten_mib)
            state.SkipWithError("read failed");
    }
    // Removed after the last iteration, as each one reads the same file again.
    std::filesystem::remove(path);
    state.counters["MiB/s"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargePayloadOut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
