// Figures of the backend client against the fake backend on loopback:
//  - a streamed reply of 100,000 chunk lines through send_chat_stream: the calling thread's CPU
//    time per chunk and chunks per second (the fake serves from other threads of this process);
//  - a 50 MiB upload with progress: MiB/s and this process's peak resident memory (the fake
//    runs as its own process, so the body it gathers does not count here).

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "chat/azure_api/client.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"

using namespace std::chrono_literals;
using velto::azure::AzureApiClient;
using velto::azure::Console;
using velto::azure::Events;

namespace {

// RUSAGE_THREAD limits the count to the calling thread, so the time of the fake's server threads
// stays out. User and system time are added. The value is a running total, so only the difference
// between two calls on the same thread means anything.
double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident set now and at its peak, in KiB, from /proc.
std::pair<long, long> rss_kib() {
    // A line that is not found leaves its figure at 0, so a 0 in the printed result means not read
    // rather than no memory.
    std::ifstream status("/proc/self/status");
    std::string line;
    long now = 0;
    long peak = 0;
    while (std::getline(status, line)) {
        // Both labels are six characters long, so substr(6) starts at the padding before the
        // number; stol skips that padding and stops at the unit behind the digits.
        if (line.starts_with("VmRSS:"))
            now = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:"))
            peak = std::stol(line.substr(6));
    }
    return {now, peak};
}

// Both outputs drop their text, so that terminal writing does not enter the measured times or mix
// with the figures.
Console quiet() {
    return Console{.out = [](std::string_view) {}, .err = [](std::string_view) {}};
}

int chat_figures() {
    constexpr int k_chunks = 100'000;
    velto::fakes::FakeBackend fake;
    std::string body;
    // A chunk line is 40 bytes with its newline, so 48 for each leaves ample room for the closing
    // line and the body is built without reallocating.
    body.reserve(static_cast<std::size_t>(k_chunks) * 48);
    for (int i = 0; i < k_chunks; ++i)
        body += "data: {\"content\":\"token \",\"done\":false}\n";
    body +=
        "data: {\"done\":true,\"inputTokens\":1,\"outputTokens\":100000,\"totalTokens\":100001}\n";
    fake.script("POST /api/chat", velto::fakes::Reply{.body = body, .content_length = false});

    AzureApiClient client(fake.base_url(), velto::azure::HttpTimeouts{});
    client.set_console(quiet());
    (void)client.set_auth_token("bench");
    // Counted through a reference by the sink below, and later compared with k_chunks to prove
    // that the whole stream arrived.
    std::size_t events = 0;
    Events sink([&events](std::string_view, velto::json) { ++events; });
    velto::records::ChatRequest request;
    request.messages.push_back({.role = "user", .content = "go"});

    // The CPU clock is read outside the wall clock at both ends, so both cover the whole call. The
    // body and the request are built before, and are not counted.
    const double cpu0 = thread_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    auto result = client.send_chat_stream(sink, request, 1);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = thread_cpu_seconds() - cpu0;
    // A stream that ends without an error but with a different number of events fails too, because
    // the figures per chunk divide by k_chunks. The closing line must therefore not raise an event
    // of its own.
    if (!result || events != k_chunks) {
        std::printf("chat stream failed: %s\n",
                    result ? "event count" : result.error().message.c_str());
        return 1;
    }
    std::printf("chat stream: %d chunks (%zu bytes) in %.3f s wall, client CPU %.3f s\n", k_chunks,
                body.size(), wall, cpu);
    // For example, 0.2 s of CPU gives 0.2 * 1e6 / 100,000 = 2.00 us per chunk and 500,000 chunks
    // per second of client CPU.
    std::printf(
        "chat stream: client CPU per chunk %.2f us, %.0f chunks/s (wall), %.0f chunks/s "
        "of client CPU\n",
        cpu * 1e6 / k_chunks, k_chunks / wall, k_chunks / cpu);
    return 0;
}

int upload_figures(const char* fake_program) {
    constexpr std::size_t k_size = 50u * 1024 * 1024;
    auto started = velto::platform::Process::start({.program = fake_program, .args = {"-"}});
    if (!started) {
        std::printf("cannot start the fake backend: %s\n", started.error().message.c_str());
        return 1;
    }
    auto process = std::move(started).value();
    auto input = process.take_stdin();
    (void)input->write_all("{}");
    // Closing the pipe marks the end of the child's input, which is just the empty object written
    // above.
    input->close();
    velto::platform::LineReader out(*process.take_stdout(), std::size_t{1} << 20);
    // The first line the child prints is its port, which goes into the URL below as text. A failed
    // read and a missing line both end the run.
    auto port = out.read_line(10s);
    if (!port || !port.value())
        return 1;
    // Keeps emptying the child's output so that a full pipe cannot block it during the upload.
    // From here on only this thread reads from out, which must outlive it; the loop ends on an
    // error or at the end of the output.
    std::thread drain([&out] {
        while (true) {
            auto line = out.read_line();
            if (!line || !line.value())
                break;
        }
    });

    AzureApiClient client("http://127.0.0.1:" + *port.value(), velto::azure::HttpTimeouts{});
    client.set_console(quiet());
    (void)client.set_auth_token("bench");
    std::size_t events = 0;
    Events sink([&events](std::string_view, velto::json) { ++events; });

    // Filling the buffer before the first memory reading makes its 50 MiB part of the resident
    // figure taken before sending. The bytes repeat every 256 positions, e.g. index 9 holds 279 -
    // 256 = 23.
    std::vector<std::uint8_t> file(k_size);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 31);
    const auto [before, peak_before] = rss_kib();
    const auto wall0 = std::chrono::steady_clock::now();
    // The buffer is moved in, since a copy kept here would add another 50 MiB to the peak.
    auto answer = client.upload_rag_document(sink, std::move(file), {.title = "bench"}, "bench");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const auto [after, peak] = rss_kib();
    (void)process.signal(SIGTERM);
    // The join comes after SIGTERM because the drain loop ends when the child's output does;
    // joining first could wait without end.
    drain.join();
    (void)process.wait_for(10s);
    // Looked at only after the child is signalled and the thread joined: returning with a joinable
    // thread would terminate the program.
    if (!answer) {
        std::printf("upload failed: %s\n", answer.error().message.c_str());
        return 1;
    }
    std::printf("upload: 50 MiB in %.3f s, %.1f MiB/s, %zu progress events\n", wall, 50.0 / wall,
                events);
    // The peak is a high-water mark of the whole process and never falls, so its value before the
    // upload is printed as well, to show how much the upload itself added.
    std::printf(
        "upload: resident %.1f MiB with the file in memory before sending, peak %.1f MiB "
        "(peak before the upload %.1f MiB), %.1f MiB after\n",
        static_cast<double>(before) / 1024, static_cast<double>(peak) / 1024,
        static_cast<double>(peak_before) / 1024, static_cast<double>(after) / 1024);
    return 0;
}

}  // namespace

int main() {
    // The upload first, so that its peak resident figure is its own.
    int failed = upload_figures(VELTO_FAKE_BACKEND_BINARY);
    // The chat part runs even if the upload failed, and the exit status is 1 when either did.
    failed |= chat_figures();
    return failed;
}
