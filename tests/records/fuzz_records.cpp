// libFuzzer target: arbitrary bytes into every record reader and parse_json. A reader may
// refuse anything, but must never crash, and a record it accepts must write out to a text that
// reads back to the same record (from the text and from the parsed tree alike).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/records.hpp"

namespace velto::records {
namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "round trip broken: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// An infinite f32 score is written as null, which does not read back: the one lossy case.
bool writes_back(const RagQueryResponse& r) {
    for (const SourceReference& s : r.sources) {
        if (!std::isfinite(s.relevance_score))
            return false;
    }
    return true;
}
bool writes_back(const SourceReference& s) {
    return std::isfinite(s.relevance_score);
}
template <class R>
bool writes_back(const R&) {
    return true;
}

template <class R>
void check_record(std::string_view text, const Result<json>& tree) {
    if (auto read = from_text<R>(text)) {
        (void)debug_text(*read);
        if (writes_back(*read)) {
            const std::string written = to_text(*read);
            auto again = from_text<R>(written);
            if (!again || !(*again == *read))
                broken("text", written);
        }
    }
    if (tree) {
        if (auto read = from_json<R>(*tree)) {
            if (writes_back(*read)) {
                const std::string written = to_text(*read);
                auto again = from_text<R>(written);
                if (!again || !(*again == *read))
                    broken("tree", written);
            }
        }
    }
    // The same text inside a larger one: the reader-positioned read must stop behind the value.
    JsonReader reader(text);
    (void)read<R>(reader);
}

template <class... R>
void check_all(std::uint8_t selector, std::string_view text, const Result<json>& tree) {
    constexpr std::size_t count = sizeof...(R);
    std::size_t index = 0;
    ((index++ == selector % count ? check_record<R>(text, tree) : void()), ...);
}

}  // namespace
}  // namespace velto::records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto::records;
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto tree = parse_json(text);
    if (tree) {
        const std::string written = dump_json(*tree);
        auto again = parse_json(written);
        if (!again || !(*again == *tree))
            broken("parse_json", written);
    }
    check_all<ToolCall, ToolCallFunction, Tool, JsonRpcError, JsonRpcResponse, DocumentSummary,
              DocumentListResponse, DocumentMetadata, DocumentUploadResponse, RagQueryResponse,
              SourceReference, SearchResponse, SearchResult, ChartData, ChartDataset, TableData,
              UsageInfo, StreamingChatChunk, UpdateManifest, UpdateInfo>(selector, text, tree);
    return 0;
}
