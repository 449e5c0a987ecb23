// Reading throughput of our record reader against nlohmann's parser on the same bytes, in two
// forms: the tree alone (parsed and left unused), and what the code could use instead of our
// reader, the tree turned into the same typed records with get<T>. Two sizes of input: the
// large, fully filled ones (a 1 MiB document list of about 4,200 documents, 10,000 chat chunk
// lines), and realistic ones (a list of tens of documents and a reply of tens of chunk lines,
// with the optional fields absent or null as the backend sends them). Prints the ratios.
// (The only place in the program where nlohmann's parser is used.)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace {

using namespace velto::records;

// The loop tests the size before each document, so the body passes 1 MiB (1 << 20 bytes) by less
// than one document plus the closing two characters. Everything in a document follows from i, so
// each run measures the same bytes.
std::string document_list_body() {
    std::string body = R"({"documents":[)";
    for (int i = 0; body.size() < (1u << 20); ++i) {
        if (i)
            body += ',';
        body +=
            R"({"id":)" + std::to_string(i) + R"(,"title":"ISO )" + std::to_string(9000 + i) +
            R"(: Quality management systems \u2014 Requirements, section )" +
            std::to_string(i % 7) +
            R"(","docType":"standard","industry":"manufacturing","standardType":"ISO","version":"2015",)"
            R"("yearPublished":)" +
            std::to_string(1990 + i % 30) + R"(,"totalChunks":)" + std::to_string(i * 13 % 997) +
            R"(,"status":"ready","createdAt":"2024-05-01T12:00:00Z"})";
    }
    body += "]}";
    return body;
}

// Gives exactly 10,000 lines, as reserved: 9,999 from the loop and the closing one. Each line is a
// JSON text of its own, and the readers parse it separately.
std::vector<std::string> chunk_lines() {
    std::vector<std::string> lines;
    lines.reserve(10000);
    for (int i = 0; i < 9999; ++i) {
        // True for i = 49, 99 and so on up to 9949: 199 tool call lines against 9,800 content
        // lines.
        if (i % 50 == 49) {
            lines.push_back(
                R"({"done":false,"role":"assistant","content":null,"tool_calls":[{"id":"call_)" +
                std::to_string(i) +
                R"(","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"torque value M8 bolt\"}"}}],"finish_reason":null})");
        } else {
            // The escaped quotes keep the content from being a plain run of bytes: a reader must
            // unescape it to get the text.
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

// Tens of documents as a library listing sends them: most optional fields absent or null.
std::string small_document_list_body() {
    std::string body = R"({"documents":[)";
    for (int i = 0; i < 30; ++i) {
        if (i)
            body += ',';
        // Ids start at 100, so they have three digits throughout; title and the other required
        // fields are written for each document, whatever optional ones follow.
        body += R"({"id":)" + std::to_string(100 + i) + R"(,"title":"Drawing standard )" +
                std::to_string(i) + '"';
        if (i % 3 == 0)
            body += R"(,"docType":"standard","industry":"manufacturing")";
        // The nulls are chosen so that no key is written twice, since a record reader refuses a
        // duplicate field. For i = 6, docType is already there, so only yearPublished becomes
        // null; for i = 4 both do; for i = 7 neither key appears. A multiple of 5 takes the first
        // branch even when it is even.
        if (i % 5 == 0)
            body += R"(,"standardType":"ISO","version":"2015","yearPublished":)" +
                    std::to_string(2000 + i);
        else if (i % 2 == 0)
            body += i % 3 ? R"(,"docType":null,"yearPublished":null)" : R"(,"yearPublished":null)";
        body += R"(,"totalChunks":)" + std::to_string(i * 7 % 41) +
                R"(,"status":"ready","createdAt":"2024-05-01T12:00:00Z"})";
    }
    body += "]}";
    return body;
}

// One reply as it streams: a role on the first line only, short content pieces, one tool call,
// the closing line with the token counts.
std::vector<std::string> small_chunk_lines() {
    std::vector<std::string> lines;
    lines.push_back(R"({"done":false,"role":"assistant","content":"The"})");
    // With the opening line, the tool call and the closing line around these 38, a reply has 41
    // lines.
    for (int i = 0; i < 38; ++i)
        lines.push_back(R"({"done":false,"content":" part )" + std::to_string(i) + R"("})");
    // The arguments are a JSON text inside a JSON string. Both readers only unescape it and keep
    // it as a string; they don't parse it further.
    lines.push_back(
        R"({"done":false,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"cad_OpenFile","arguments":"{\"filePath\":\"/cad/a.SLDPRT\"}"}}]})");
    lines.push_back(
        R"({"done":true,"inputTokens":1200,"outputTokens":350,"totalTokens":1550,"finish_reason":"stop"})");
    return lines;
}

// What the code could do instead of our reader: nlohmann's tree, then get<T> into the records.
template <class T>
std::optional<T> optional_member(const nlohmann::json& object, const char* key) {
    // An absent key and a null value both become nullopt, which matches how the field machinery
    // reads optional fields. Without the null test, get<T> would throw on a null.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

// Required fields go through at(), which throws when the key is missing, and optional ones through
// optional_member. The inputs built above carry all the required keys. A field added to the record
// must be added here too, or readers_agree may report a difference.
DocumentListResponse nlohmann_read_document_list(const std::string& text) {
    const auto tree = nlohmann::json::parse(text);
    DocumentListResponse list;
    for (const auto& d : tree.at("documents")) {
        // The designators must stand in the order in which the record declares its members, or
        // this does not compile.
        list.documents.push_back(
            {.id = d.at("id").get<std::int32_t>(),
             .title = d.at("title").get<std::string>(),
             .doc_type = optional_member<std::string>(d, "docType"),
             .industry = optional_member<std::string>(d, "industry"),
             .standard_type = optional_member<std::string>(d, "standardType"),
             .version = optional_member<std::string>(d, "version"),
             .year_published = optional_member<std::int32_t>(d, "yearPublished"),
             .total_chunks = d.at("totalChunks").get<std::int32_t>(),
             .status = d.at("status").get<std::string>(),
             .created_at = d.at("createdAt").get<std::string>()});
    }
    return list;
}

StreamingChatChunk nlohmann_read_chunk(const std::string& text) {
    const auto tree = nlohmann::json::parse(text);
    StreamingChatChunk chunk;
    chunk.done = tree.at("done").get<bool>();
    chunk.role = optional_member<std::string>(tree, "role");
    chunk.content = optional_member<std::string>(tree, "content");
    // An absent or null tool_calls leaves the member empty, which is not the same as a present but
    // empty list. The vector is therefore made only inside this branch.
    if (const auto calls = tree.find("tool_calls"); calls != tree.end() && !calls->is_null()) {
        std::vector<ToolCall> read;
        for (const auto& c : *calls) {
            const auto& f = c.at("function");
            read.push_back({.id = c.at("id").get<std::string>(),
                            .type = c.at("type").get<std::string>(),
                            .function = {.name = f.at("name").get<std::string>(),
                                         .arguments = f.at("arguments").get<std::string>()}});
        }
        chunk.tool_calls = std::move(read);
    }
    chunk.finish_reason = optional_member<std::string>(tree, "finish_reason");
    chunk.input_tokens = optional_member<std::int32_t>(tree, "inputTokens");
    chunk.output_tokens = optional_member<std::int32_t>(tree, "outputTokens");
    chunk.total_tokens = optional_member<std::int32_t>(tree, "totalTokens");
    return chunk;
}

// The inputs are function-local statics, built on first use and then shared. The benchmarks fetch
// them before their timed loops, so building them is not measured, and the references stay valid
// for the rest of the run.
const std::string& body() {
    static const std::string b = document_list_body();
    return b;
}
const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = chunk_lines();
    return l;
}
const std::string& small_body() {
    static const std::string b = small_document_list_body();
    return b;
}
const std::vector<std::string>& small_lines() {
    static const std::vector<std::string> l = small_chunk_lines();
    return l;
}
// Counts the bytes of the lines alone, with no separators, since each line is parsed by itself.
// The chat benchmarks use this sum for their throughput.
std::size_t bytes_of(const std::vector<std::string>& all) {
    std::size_t n = 0;
    for (const auto& l : all)
        n += l.size();
    return n;
}
std::size_t lines_bytes() {
    return bytes_of(lines());
}

// The bench compares like with like: both readers give the same records on every input.
bool readers_agree() {
    // The list holds pointers because an initializer list cannot hold references; copies of the 1
    // MiB text are avoided this way.
    for (const std::string* text : {&body(), &small_body()}) {
        auto ours = read_document_list(*text);
        if (!ours) {
            std::printf("records reader: %s\n", ours.error().message.c_str());
            return false;
        }
        // Compares whole records, so an optional field that one reader leaves absent and the other
        // fills counts as a difference.
        if (*ours != nlohmann_read_document_list(*text)) {
            std::printf("document lists of %zu bytes differ\n", text->size());
            return false;
        }
    }
    for (const auto* all : {&lines(), &small_lines()})
        for (const std::string& line : *all) {
            // Stops at the first line that fails or differs and prints it, which gives the case to
            // look at without going through 10,000 lines.
            auto ours = from_text<StreamingChatChunk>(line);
            if (!ours) {
                std::printf("records reader: %s in %s\n", ours.error().message.c_str(),
                            line.c_str());
                return false;
            }
            if (*ours != nlohmann_read_chunk(line)) {
                std::printf("chunks differ: %s\n", line.c_str());
                return false;
            }
        }
    return true;
}

// Argument 0 picks the large input and a nonzero one the small. lines_input follows the same rule,
// so a suffix such as /1 means the realistic input in both groups.
const std::string& list_input(const benchmark::State& state) {
    return state.range(0) ? small_body() : body();
}
const std::vector<std::string>& lines_input(const benchmark::State& state) {
    return state.range(0) ? small_lines() : lines();
}

void records_document_list(benchmark::State& state) {
    const std::string& text = list_input(state);
    // The record is built and destroyed inside the loop, so freeing its memory is part of the
    // time. The two nlohmann variants are measured in the same way.
    for (auto _ : state) {
        auto list = read_document_list(text);
        if (!list)
            state.SkipWithError(list.error().message.c_str());
        benchmark::DoNotOptimize(list);
    }
    // Each iteration reads the whole text once, so iterations times its size gives the bytes
    // behind the reported rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_tree_document_list(benchmark::State& state) {
    const std::string& text = list_input(state);
    for (auto _ : state) {
        // Stops before any get<T>, so the time holds only parsing and freeing the tree. The gap to
        // the get variant is the cost of making records from it.
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_get_document_list(benchmark::State& state) {
    const std::string& text = list_input(state);
    for (auto _ : state) {
        auto list = nlohmann_read_document_list(text);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void records_chat_chunks(benchmark::State& state) {
    const auto& all = lines_input(state);
    for (auto _ : state) {
        // One iteration reads all the lines of the input, so the time reported for argument 0
        // covers 10,000 parses, not one.
        for (const std::string& line : all) {
            auto chunk = from_text<StreamingChatChunk>(line);
            if (!chunk)
                state.SkipWithError(chunk.error().message.c_str());
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(all)));
}

void nlohmann_tree_chat_chunks(benchmark::State& state) {
    const auto& all = lines_input(state);
    for (auto _ : state) {
        for (const std::string& line : all) {
            auto tree = nlohmann::json::parse(line);
            benchmark::DoNotOptimize(tree);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(all)));
}

void nlohmann_get_chat_chunks(benchmark::State& state) {
    const auto& all = lines_input(state);
    for (auto _ : state) {
        for (const std::string& line : all) {
            auto chunk = nlohmann_read_chunk(line);
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(all)));
}

// Argument 0: the large, fully filled input; 1: the realistic one.
BENCHMARK(records_document_list)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// These function names, with the argument appended, are the keys main looks up, such as
// nlohmann_tree_document_list/0. Renaming one without changing main makes its ratio line disappear
// silently.
BENCHMARK(nlohmann_tree_document_list)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_get_document_list)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(records_chat_chunks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_tree_chat_chunks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_get_chat_chunks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as the mean of repeated runs are passed over, as are runs that ended
            // in an error. When several iteration runs share a name, the last one's time stays.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        // The base class prints the usual table; without this call only the ratios would appear.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs before any timing: a ratio between readers that give different records would mean
    // nothing, so a mismatch ends the program with status 1.
    if (!readers_agree()) {
        std::printf("the records reader and nlohmann + get<T> read different records\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const std::string& ours, const std::string& theirs, const char* what,
                     const char* form) {
        // Either name is missing when a command-line filter left that benchmark out, or when it
        // failed. The line is then skipped, and the test for zero guards the division below.
        const auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0)
            return;
        // Both times cover the same bytes and use the same unit, so their quotient is the ratio of
        // throughputs: 1000 us for nlohmann against 400 us for the record reader prints 2.50x.
        std::printf("%-34s records reader %5.2fx the throughput of %s\n", what,
                    b->second / a->second, form);
    };
    std::printf(
        "\ndocument lists: %zu bytes (large, fully filled), %zu bytes (30 documents, fields "
        "absent)\n"
        "chat chunk lines: %zu (%zu bytes, large), %zu (%zu bytes, one reply)\n",
        body().size(), small_body().size(), lines().size(), lines_bytes(), small_lines().size(),
        bytes_of(small_lines()));
    // Pairs an argument's suffix with the labels printed for it. An argument added to the
    // benchmarks above needs an entry here to get its ratios.
    struct Input {
        const char* arg;
        const char* list;
        const char* chunks;
    };
    for (const Input& input : {Input{"/0", "1 MiB document list:", "10,000 chat chunk lines:"},
                               Input{"/1", "30-document list:", "one reply's chunk lines:"}}) {
        const std::string a = input.arg;
        // The target is part of the printed label only: the exit status does not depend on the
        // ratio reached.
        ratio("records_document_list" + a, "nlohmann_get_document_list" + a, input.list,
              "nlohmann parse + get<T> (target >= 2x)");
        ratio("records_document_list" + a, "nlohmann_tree_document_list" + a, input.list,
              "nlohmann parse, tree unused");
        ratio("records_chat_chunks" + a, "nlohmann_get_chat_chunks" + a, input.chunks,
              "nlohmann parse + get<T> (target >= 2x)");
        ratio("records_chat_chunks" + a, "nlohmann_tree_chat_chunks" + a, input.chunks,
              "nlohmann parse, tree unused");
    }
    benchmark::Shutdown();
    return 0;
}
