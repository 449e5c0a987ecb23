// Reading throughput of our record reader against nlohmann::json::parse of the same bytes:
// a 1 MiB document-list body, and 10,000 streamed chat chunk lines. Prints both ratios.
// (The only place in the program where nlohmann's parser is used.)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace {

using namespace velto::records;

std::string document_list_body() {
    std::string body = R"({"documents":[)";
    for (int i = 0; body.size() < (1u << 20); ++i) {
        if (i)
            body += ',';
        body +=
            R"({"id":)" + std::to_string(i) + R"(,"title":"ISO )" + std::to_string(9000 + i) +
            R"(: Quality management systems \u2014 Requirements, section )" + std::to_string(i % 7) +
            R"(","docType":"standard","industry":"manufacturing","standardType":"ISO","version":"2015",)"
            R"("yearPublished":)" +
            std::to_string(1990 + i % 30) + R"(,"totalChunks":)" + std::to_string(i * 13 % 997) +
            R"(,"status":"ready","createdAt":"2024-05-01T12:00:00Z"})";
    }
    body += "]}";
    return body;
}

std::vector<std::string> chunk_lines() {
    std::vector<std::string> lines;
    lines.reserve(10000);
    for (int i = 0; i < 9999; ++i) {
        if (i % 50 == 49) {
            lines.push_back(
                R"({"done":false,"role":"assistant","content":null,"tool_calls":[{"id":"call_)" +
                std::to_string(i) +
                R"(","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"torque value M8 bolt\"}"}}],"finish_reason":null})");
        } else {
            lines.push_back(
                R"({"done":false,"role":"assistant","content":"The assembly has )" +
                std::to_string(i) +
                R"( components; the \"bracket\" component is","tool_calls":null,"finish_reason":null})");
        }
    }
    lines.push_back(
        R"({"done":true,"inputTokens":1200,"outputTokens":350,"totalTokens":1550,"finish_reason":"stop"})");
    return lines;
}

const std::string& body() {
    static const std::string b = document_list_body();
    return b;
}
const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = chunk_lines();
    return l;
}
std::size_t lines_bytes() {
    std::size_t n = 0;
    for (const auto& l : lines())
        n += l.size();
    return n;
}

void records_document_list(benchmark::State& state) {
    for (auto _ : state) {
        auto list = read_document_list(body());
        if (!list)
            state.SkipWithError(list.error().message.c_str());
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

void nlohmann_document_list(benchmark::State& state) {
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(body());
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}

void records_chat_chunks(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& line : lines()) {
            auto chunk = from_text<StreamingChatChunk>(line);
            if (!chunk)
                state.SkipWithError(chunk.error().message.c_str());
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines_bytes()));
}

void nlohmann_chat_chunks(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& line : lines()) {
            auto tree = nlohmann::json::parse(line);
            benchmark::DoNotOptimize(tree);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines_bytes()));
}

BENCHMARK(records_document_list)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_document_list)->Unit(benchmark::kMillisecond);
BENCHMARK(records_chat_chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_chat_chunks)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs, const char* what) {
        const auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0)
            return;
        std::printf(
            "%s: records reader %.2fx the throughput of nlohmann::json::parse (target >= 2x)\n",
            what, b->second / a->second);
    };
    std::printf("\ndocument list body: %zu bytes; chat chunk lines: %zu (%zu bytes)\n",
                body().size(), lines().size(), lines_bytes());
    ratio("records_document_list", "nlohmann_document_list", "1 MiB document list");
    ratio("records_chat_chunks", "nlohmann_chat_chunks", "10,000 chat chunk lines");
    benchmark::Shutdown();
    return 0;
}
