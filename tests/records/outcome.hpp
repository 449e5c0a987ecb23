/*
 * Turns the reading of a record, chosen at run time by its name, into one string that a table of
 * cases can compare. The map built inside readers() pairs two functions under each name: the first
 * reads the text directly, the second goes through parse_json and from_json. run_text and run_tree
 * look up a case's record there and call one or the other. An accepted record is written back with
 * to_text, so an expected value checks the reader and the writer together.
 */
#pragma once
// Reading outcomes as one comparable text: the written record, or "error: " and the message.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace velto::records::testing {

template <class R>
std::string text_outcome(std::string_view text) {
    auto read = from_text<R>(text);
    return read ? to_text(*read) : "error: " + read.error().message;
}

// A text that parse_json refuses gets its own prefix, "parse error: ", so that a syntax failure
// cannot pass for the record's refusal of a well-formed tree.
template <class R>
std::string tree_outcome(std::string_view text) {
    auto tree = parse_json(text);
    if (!tree)
        return "parse error: " + tree.error().message;
    auto read = from_json<R>(*tree);
    return read ? to_text(*read) : "error: " + read.error().message;
}

using Outcome = std::function<std::string(std::string_view)>;

// Every readable record by name, read from a whole text and from a parsed tree.
inline const std::map<std::string, std::pair<Outcome, Outcome>, std::less<>>& readers() {
    static const std::map<std::string, std::pair<Outcome, Outcome>, std::less<>> table = [] {
        std::map<std::string, std::pair<Outcome, Outcome>, std::less<>> t;
        auto add = [&]<class R>(std::type_identity<R>) {
            t[std::string(Table<R>::name)] = {text_outcome<R>, tree_outcome<R>};
        };
        add(std::type_identity<ToolCall>{});
        add(std::type_identity<ToolCallFunction>{});
        add(std::type_identity<Tool>{});
        add(std::type_identity<JsonRpcError>{});
        add(std::type_identity<JsonRpcResponse>{});
        add(std::type_identity<DocumentSummary>{});
        add(std::type_identity<DocumentListResponse>{});
        add(std::type_identity<DocumentMetadata>{});
        add(std::type_identity<DocumentUploadResponse>{});
        add(std::type_identity<RagQueryResponse>{});
        add(std::type_identity<SourceReference>{});
        add(std::type_identity<SearchResponse>{});
        add(std::type_identity<SearchResult>{});
        add(std::type_identity<ChartData>{});
        add(std::type_identity<ChartDataset>{});
        add(std::type_identity<TableData>{});
        add(std::type_identity<UsageInfo>{});
        add(std::type_identity<StreamingChatChunk>{});
        add(std::type_identity<UpdateManifest>{});
        add(std::type_identity<UpdateInfo>{});
        return t;
    }();
    return table;
}

struct Case {
    std::string_view record;
    std::string_view input;
    std::string_view expected;
};

// The map's at takes the key type, hence the std::string. A record name that was not added throws
// std::out_of_range instead of yielding an empty function.
inline std::string run_text(const Case& c) {
    return readers().at(std::string(c.record)).first(c.input);
}
inline std::string run_tree(const Case& c) {
    return readers().at(std::string(c.record)).second(c.input);
}

}  // namespace velto::records::testing
