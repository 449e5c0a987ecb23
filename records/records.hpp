/*
 * Holds plain aggregates for the JSON being exchanged and gives each a Table specialisation that
 * names it, says whether it may be read and lists its keys with member pointers. The templates
 * further down hand the walk over those fields to the detail functions: reading fills a
 * value-initialised object and turns a ReadFailure into a failed Result, while writing and debug
 * output go into a string. A new member takes two edits, one in the struct and one in its table,
 * since the defaulted equality sees only the struct. The functions declared last are non-template
 * entry points for particular types.
 */
#pragma once
// The shared JSON records and their one set of rules.
//
// Per record type R (the structs below):
//   records::from_text<R>(text)     a whole text: whitespace around the value, nothing else after
//   it records::read<R>(reader)        a value inside a larger text; the reader is left behind it
//   records::from_json<R>(tree)     an already parsed tree (no positions in the messages); it
//                                   reads a field's value type as well (from_json<std::string>)
//   records::to_json(r)             the record as a tree (objects in the tree's key order!);
//                                   to_json(std::move(r)) moves its texts into the tree
//   records::write(out, r)          compact JSON in the record's field order
//   records::to_text(r)             the same as a new string
//   records::debug_text(r)          "R { field: value, ... }" for diagnostics
// Reading failures are the reader's message texts; writing cannot fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/fields.hpp"
#include "records/json.hpp"
#include "records/reader.hpp"
#include "records/result.hpp"
#include "records/utf8.hpp"

namespace velto::records {

// ---------------------------------------------------------------------------------------------
// Chat request and tool calls

struct ToolCallFunction {
    std::string name{};
    std::string arguments{};  // the arguments as JSON text, never parsed here
    bool operator==(const ToolCallFunction&) const = default;
};

// Shared by both directions: ChatRequestMessage sends it and StreamingChatChunk carries it in an
// answer, so a change to its keys affects requests and answers alike.
struct ToolCall {
    std::string id{};
    std::string type{};
    ToolCallFunction function{};
    bool operator==(const ToolCall&) const = default;
};

// Only role is a plain text. The other four are optional, and an absent one leaves its key out, so
// a message with just a role and a content becomes {"role":"user","content":"hi"}.
struct ChatRequestMessage {
    std::string role{};
    std::optional<std::string> content{};
    std::optional<std::vector<ToolCall>> tool_calls{};
    std::optional<std::string> tool_call_id{};
    std::optional<std::string> name{};
    // Compares member by member in declaration order. An absent optional differs from a present
    // but empty one, and lists are equal only with the same elements in the same order.
    bool operator==(const ChatRequestMessage&) const = default;
};

struct ToolDefinitionFunction {
    std::string name{};
    std::string description{};
    // Held as a JSON tree, so it is written as nested JSON, unlike ToolCallFunction::arguments,
    // which is a text that happens to contain JSON.
    json parameters{};
    bool operator==(const ToolDefinitionFunction&) const = default;
};

struct ToolDefinition {
    std::string type{};
    ToolDefinitionFunction function{};
    bool operator==(const ToolDefinition&) const = default;
};

// For tools, nullopt and an engaged empty vector are different values. Use nullopt when the key
// should not appear in the request at all.
struct ChatRequest {
    std::vector<ChatRequestMessage> messages{};
    std::optional<std::vector<ToolDefinition>> tools{};
    bool operator==(const ChatRequest&) const = default;
};

// One piece of a streamed answer. Apart from done every member is optional, so a chunk that brings
// only some text leaves the role, the tool calls and the counts absent instead of blank or zero.
struct StreamingChatChunk {
    bool done = false;
    std::optional<std::string> role{};
    std::optional<std::string> content{};
    std::optional<std::vector<ToolCall>> tool_calls{};
    std::optional<std::string> finish_reason{};
    // Absent means that no count was given, which a plain 0 could not express; check each of the
    // three counts before adding it up.
    std::optional<std::int32_t> input_tokens{};
    std::optional<std::int32_t> output_tokens{};
    std::optional<std::int32_t> total_tokens{};
    bool operator==(const StreamingChatChunk&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Tool server protocol

struct JsonRpcRequest {
    std::string jsonrpc{};
    // A free JSON value, since JSON-RPC lets an id be a number or a text. Both nullopt and an
    // engaged JSON null are written as null, yet operator== tells the two apart.
    std::optional<json> id{};
    std::string method{};
    std::optional<json> params{};
    bool operator==(const JsonRpcRequest&) const = default;
};

struct JsonRpcError {
    // Signed, because the codes that JSON-RPC reserves are negative, such as -32601 for an unknown
    // method.
    std::int32_t code = 0;
    std::string message{};
    std::optional<json> data{};
    bool operator==(const JsonRpcError&) const = default;
};

// The struct does not tie result and error together: both, one or neither may be set. Code that
// wants the result should look at error first.
struct JsonRpcResponse {
    std::string jsonrpc{};
    std::optional<json> id{};
    std::optional<json> result{};
    std::optional<JsonRpcError> error{};
    bool operator==(const JsonRpcResponse&) const = default;
};

// Carries the same three kinds of value as ToolDefinitionFunction, but its schema goes under the
// key inputSchema and not parameters. Offering a listed tool in a chat request therefore means
// copying the members across, not passing its JSON on.
struct Tool {
    std::string name{};
    std::string description{};
    json input_schema{};
    bool operator==(const Tool&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Document library

struct DocumentSummary {
    std::int32_t id = 0;
    std::string title{};
    std::optional<std::string> doc_type{};
    std::optional<std::string> industry{};
    std::optional<std::string> standard_type{};
    std::optional<std::string> version{};
    std::optional<std::int32_t> year_published{};
    std::int32_t total_chunks = 0;
    std::string status{};
    // Kept as text; nothing in these records parses it or checks that it is a time.
    std::string created_at{};
    bool operator==(const DocumentSummary&) const = default;
};

struct DocumentListResponse {
    std::vector<DocumentSummary> documents{};
    bool operator==(const DocumentListResponse&) const = default;
};

// The descriptive part of DocumentSummary, with the same member types and keys but without the id,
// the chunk count, the status and the creation time. A change to a shared key has to be made in
// both tables.
struct DocumentMetadata {
    std::string title{};
    std::optional<std::string> doc_type{};
    std::optional<std::string> industry{};
    std::optional<std::string> standard_type{};
    std::optional<std::string> version{};
    std::optional<std::int32_t> year_published{};
    bool operator==(const DocumentMetadata&) const = default;
};

struct DocumentUploadResponse {
    // The same kind of number as DocumentSummary::id, but under another key: documentId here, id
    // there.
    std::int32_t document_id = 0;
    std::string title{};
    std::int32_t total_chunks = 0;
    std::string status{};
    std::string message{};
    bool operator==(const DocumentUploadResponse&) const = default;
};

// ---------------------------------------------------------------------------------------------
// RAG answers

struct SourceReference {
    std::int32_t document_id = 0;
    std::string title{};
    std::optional<std::int32_t> page{};
    std::optional<std::string> section{};
    // Compared exactly by operator==, so two scores that differ in the last bit make the
    // references unequal, and a NaN is not even equal to itself.
    float relevance_score = 0;
    std::string snippet{};
    std::optional<std::string> doc_type{};
    std::optional<std::string> standard_type{};
    std::optional<std::string> version{};
    bool operator==(const SourceReference&) const = default;
};

// No member is optional here, so an answer without sources or suggestions holds empty lists and
// not absent ones.
struct RagQueryResponse {
    std::string answer{};
    std::vector<SourceReference> sources{};
    std::string confidence{};
    std::vector<std::string> suggested_questions{};
    bool operator==(const RagQueryResponse&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Web search

struct SearchResult {
    std::string title{};
    std::string link{};
    std::string snippet{};
    std::optional<std::string> date{};
    // Unsigned, so a negative position has no representation, and an absent position stays
    // distinct from 0.
    std::optional<std::uint32_t> position{};
    bool operator==(const SearchResult&) const = default;
};

// Only organic has a typed form. The other three are carried as JSON trees, so the records make no
// demand on what is inside them.
struct SearchResponse {
    std::vector<SearchResult> organic{};
    std::optional<json> answer_box{};
    std::optional<json> knowledge_graph{};
    std::optional<json> search_parameters{};
    bool operator==(const SearchResponse&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Charts and tables

struct ChartDataset {
    std::string label{};
    // Nothing here ties the number of values to the number of ChartData::labels; whoever fills the
    // chart has to keep the two in step.
    std::vector<double> data{};
    std::optional<std::vector<std::string>> background_color{};
    std::optional<std::string> border_color{};
    // Has three states: absent, false and true. Test has_value() before the value, because an
    // engaged false converts to true when the optional itself is used as a condition.
    std::optional<bool> fill{};
    bool operator==(const ChartDataset&) const = default;
};

struct ChartData {
    std::string chart_type{};
    std::vector<std::string> labels{};
    std::vector<ChartDataset> datasets{};
    std::string title{};
    std::optional<std::string> x_axis_label{};
    std::optional<std::string> y_axis_label{};
    bool operator==(const ChartData&) const = default;
};

struct TableData {
    std::vector<std::string> headers{};
    // One inner vector per row, with the cells already turned into text. The record does not check
    // that a row has as many cells as there are headers.
    std::vector<std::vector<std::string>> rows{};
    std::optional<std::string> title{};
    bool operator==(const TableData&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Usage and updates

struct UsageInfo {
    std::string user_id{};
    std::int32_t tokens_used = 0;
    std::int32_t token_limit = 0;
    // Stored, not derived: neither this nor usage_percentage is recomputed from tokens_used and
    // token_limit, so code that changes one of them has to set the others as well.
    std::int32_t remaining_tokens = 0;
    double usage_percentage = 0;
    bool operator==(const UsageInfo&) const = default;
};

struct UpdateManifest {
    std::string version{};
    std::string release_date{};
    std::string notes{};
    std::string msi_url{};
    // 64 bits and unsigned, so values above 4294967295 fit and negative ones have no
    // representation.
    std::uint64_t size = 0;
    bool operator==(const UpdateManifest&) const = default;
};

// The five values of UpdateManifest plus current_version, under partly different keys: releaseDate
// and msiUrl there are release_date and msi_url here. The JSON of the one therefore cannot stand
// in for the other, and values are passed on member by member.
struct UpdateInfo {
    std::string version{};
    std::string current_version{};
    std::string release_date{};
    std::string notes{};
    std::string msi_url{};
    std::uint64_t size = 0;
    bool operator==(const UpdateInfo&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The field tables

inline constexpr FieldOptions written_as_null{.absent = Absent::null};

// In this and the following tables an entry pairs a JSON key with a member pointer and repeats the
// member's name as its third argument. Here key and name agree; elsewhere they differ, as with
// inputTokens and input_tokens in StreamingChatChunk. The order of the tuple is the order in which
// the fields are written, and it follows the struct's declaration order.
template <>
struct Table<ToolCallFunction> {
    static constexpr std::string_view name = "ToolCallFunction";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("name", &ToolCallFunction::name, "name"),
                        field("arguments", &ToolCallFunction::arguments, "arguments"));
};

template <>
struct Table<ToolCall> {
    static constexpr std::string_view name = "ToolCall";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("id", &ToolCall::id, "id"), field("type", &ToolCall::type, "type"),
                        field("function", &ToolCall::function, "function"));
};

template <>
struct Table<ChatRequestMessage> {
    static constexpr std::string_view name = "ChatRequestMessage";
    // Marks a record that is written and not read. The templates read, from_text and from_json ask
    // for a ReadableRecord, so a call with this type is refused at compile time and not at run
    // time.
    static constexpr bool readable = false;
    static constexpr auto fields =
        std::make_tuple(field("role", &ChatRequestMessage::role, "role"),
                        field("content", &ChatRequestMessage::content, "content"),
                        field("tool_calls", &ChatRequestMessage::tool_calls, "tool_calls"),
                        field("tool_call_id", &ChatRequestMessage::tool_call_id, "tool_call_id"),
                        field("name", &ChatRequestMessage::name, "name"));
};

template <>
struct Table<ToolDefinitionFunction> {
    static constexpr std::string_view name = "ToolDefinitionFunction";
    static constexpr bool readable = false;
    static constexpr auto fields =
        std::make_tuple(field("name", &ToolDefinitionFunction::name, "name"),
                        field("description", &ToolDefinitionFunction::description, "description"),
                        field("parameters", &ToolDefinitionFunction::parameters, "parameters"));
};

template <>
struct Table<ToolDefinition> {
    static constexpr std::string_view name = "ToolDefinition";
    static constexpr bool readable = false;
    static constexpr auto fields =
        std::make_tuple(field("type", &ToolDefinition::type, "type"),
                        field("function", &ToolDefinition::function, "function"));
};

template <>
struct Table<ChatRequest> {
    static constexpr std::string_view name = "ChatRequest";
    // The flag is set per record, not inherited from the request: ToolCall is readable because an
    // answer's chunks contain it too, while ToolDefinition occurs only in requests and is not.
    static constexpr bool readable = false;
    static constexpr auto fields =
        std::make_tuple(field("messages", &ChatRequest::messages, "messages"),
                        field("tools", &ChatRequest::tools, "tools"));
};

// The keys mix two styles: tool_calls and finish_reason keep their underscores, while the token
// counts are in camel case. Do not even them out, as the text of a key is part of the exchanged
// format.
template <>
struct Table<StreamingChatChunk> {
    static constexpr std::string_view name = "StreamingChatChunk";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("done", &StreamingChatChunk::done, "done"),
                        field("role", &StreamingChatChunk::role, "role"),
                        field("content", &StreamingChatChunk::content, "content"),
                        field("tool_calls", &StreamingChatChunk::tool_calls, "tool_calls"),
                        field("finish_reason", &StreamingChatChunk::finish_reason, "finish_reason"),
                        field("inputTokens", &StreamingChatChunk::input_tokens, "input_tokens"),
                        field("outputTokens", &StreamingChatChunk::output_tokens, "output_tokens"),
                        field("totalTokens", &StreamingChatChunk::total_tokens, "total_tokens"));
};

// An absent id or params is still named, because both use written_as_null:
// {"jsonrpc":"2.0","id":null,"method":"ping","params":null}. With the default options the two keys
// would be left out, as tools is in ChatRequest.
template <>
struct Table<JsonRpcRequest> {
    static constexpr std::string_view name = "JsonRpcRequest";
    static constexpr bool readable = false;
    static constexpr auto fields =
        std::make_tuple(field("jsonrpc", &JsonRpcRequest::jsonrpc, "jsonrpc"),
                        field("id", &JsonRpcRequest::id, "id", written_as_null),
                        field("method", &JsonRpcRequest::method, "method"),
                        field("params", &JsonRpcRequest::params, "params", written_as_null));
};

template <>
struct Table<JsonRpcError> {
    static constexpr std::string_view name = "JsonRpcError";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("code", &JsonRpcError::code, "code"),
                        field("message", &JsonRpcError::message, "message"),
                        field("data", &JsonRpcError::data, "data"));
};

// Unlike in JsonRpcRequest, id has the default options here, so a response written without an id,
// result or error leaves those keys out instead of giving null.
template <>
struct Table<JsonRpcResponse> {
    static constexpr std::string_view name = "JsonRpcResponse";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("jsonrpc", &JsonRpcResponse::jsonrpc, "jsonrpc"),
                        field("id", &JsonRpcResponse::id, "id"),
                        field("result", &JsonRpcResponse::result, "result"),
                        field("error", &JsonRpcResponse::error, "error"));
};

template <>
struct Table<Tool> {
    static constexpr std::string_view name = "Tool";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("name", &Tool::name, "name"), field("description", &Tool::description, "description"),
        field("inputSchema", &Tool::input_schema, "input_schema"));
};

// Keys are in camel case while the members use underscores, for example totalChunks for
// total_chunks; the same holds for the other document records.
template <>
struct Table<DocumentSummary> {
    static constexpr std::string_view name = "DocumentSummary";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("id", &DocumentSummary::id, "id"), field("title", &DocumentSummary::title, "title"),
        field("docType", &DocumentSummary::doc_type, "doc_type"),
        field("industry", &DocumentSummary::industry, "industry"),
        field("standardType", &DocumentSummary::standard_type, "standard_type"),
        field("version", &DocumentSummary::version, "version"),
        field("yearPublished", &DocumentSummary::year_published, "year_published"),
        field("totalChunks", &DocumentSummary::total_chunks, "total_chunks"),
        field("status", &DocumentSummary::status, "status"),
        field("createdAt", &DocumentSummary::created_at, "created_at"));
};

template <>
struct Table<DocumentListResponse> {
    static constexpr std::string_view name = "DocumentListResponse";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("documents", &DocumentListResponse::documents, "documents"));
};

template <>
struct Table<DocumentMetadata> {
    static constexpr std::string_view name = "DocumentMetadata";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("title", &DocumentMetadata::title, "title"),
        field("docType", &DocumentMetadata::doc_type, "doc_type"),
        field("industry", &DocumentMetadata::industry, "industry"),
        field("standardType", &DocumentMetadata::standard_type, "standard_type"),
        field("version", &DocumentMetadata::version, "version"),
        field("yearPublished", &DocumentMetadata::year_published, "year_published"));
};

template <>
struct Table<DocumentUploadResponse> {
    static constexpr std::string_view name = "DocumentUploadResponse";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("documentId", &DocumentUploadResponse::document_id, "document_id"),
                        field("title", &DocumentUploadResponse::title, "title"),
                        field("totalChunks", &DocumentUploadResponse::total_chunks, "total_chunks"),
                        field("status", &DocumentUploadResponse::status, "status"),
                        field("message", &DocumentUploadResponse::message, "message"));
};

// Seven fields also name an alias, which is the key with a capital first letter, such as
// DocumentId beside documentId; page and section have none. Key and alias belong to the same
// member, so whoever renames one should look at the other.
template <>
struct Table<SourceReference> {
    static constexpr std::string_view name = "SourceReference";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("documentId", &SourceReference::document_id, "document_id", {.alias = "DocumentId"}),
        field("title", &SourceReference::title, "title", {.alias = "Title"}),
        field("page", &SourceReference::page, "page"),
        field("section", &SourceReference::section, "section"),
        field("relevanceScore", &SourceReference::relevance_score, "relevance_score",
              {.alias = "RelevanceScore"}),
        field("snippet", &SourceReference::snippet, "snippet", {.alias = "Snippet"}),
        field("docType", &SourceReference::doc_type, "doc_type", {.alias = "DocType"}),
        field("standardType", &SourceReference::standard_type, "standard_type",
              {.alias = "StandardType"}),
        field("version", &SourceReference::version, "version", {.alias = "Version"}));
};

// All four keys have a capitalised alias, in the same style as the SourceReference entries nested
// under sources.
template <>
struct Table<RagQueryResponse> {
    static constexpr std::string_view name = "RagQueryResponse";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("answer", &RagQueryResponse::answer, "answer", {.alias = "Answer"}),
        field("sources", &RagQueryResponse::sources, "sources", {.alias = "Sources"}),
        field("confidence", &RagQueryResponse::confidence, "confidence", {.alias = "Confidence"}),
        field("suggestedQuestions", &RagQueryResponse::suggested_questions, "suggested_questions",
              {.alias = "SuggestedQuestions"}));
};

// date and position spell out both options because written_as_null sets only the absent one. A
// result without them is written with "date":null and "position":null, not with the keys missing.
template <>
struct Table<SearchResult> {
    static constexpr std::string_view name = "SearchResult";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("title", &SearchResult::title, "title"), field("link", &SearchResult::link, "link"),
        field("snippet", &SearchResult::snippet, "snippet"),
        field("date", &SearchResult::date, "date", {.defaulted = true, .absent = Absent::null}),
        field("position", &SearchResult::position, "position",
              {.defaulted = true, .absent = Absent::null}));
};

// search_parameters keeps its underscore although answerBox and knowledgeGraph are in camel case.
// It also sets defaulted, which those two leave at its default.
template <>
struct Table<SearchResponse> {
    static constexpr std::string_view name = "SearchResponse";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("organic", &SearchResponse::organic, "organic", {.defaulted = true}),
        field("answerBox", &SearchResponse::answer_box, "answer_box", written_as_null),
        field("knowledgeGraph", &SearchResponse::knowledge_graph, "knowledge_graph",
              written_as_null),
        field("search_parameters", &SearchResponse::search_parameters, "search_parameters",
              {.defaulted = true, .absent = Absent::null}));
};

template <>
struct Table<ChartDataset> {
    static constexpr std::string_view name = "ChartDataset";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("label", &ChartDataset::label, "label"), field("data", &ChartDataset::data, "data"),
        field("background_color", &ChartDataset::background_color, "background_color"),
        field("border_color", &ChartDataset::border_color, "border_color"),
        field("fill", &ChartDataset::fill, "fill"));
};

// Keys equal the member names here, underscores included, as they also do in ChartDataset and
// TableData.
template <>
struct Table<ChartData> {
    static constexpr std::string_view name = "ChartData";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("chart_type", &ChartData::chart_type, "chart_type"),
                        field("labels", &ChartData::labels, "labels"),
                        field("datasets", &ChartData::datasets, "datasets"),
                        field("title", &ChartData::title, "title"),
                        field("x_axis_label", &ChartData::x_axis_label, "x_axis_label"),
                        field("y_axis_label", &ChartData::y_axis_label, "y_axis_label"));
};

template <>
struct Table<TableData> {
    static constexpr std::string_view name = "TableData";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(field("headers", &TableData::headers, "headers"),
                                                   field("rows", &TableData::rows, "rows"),
                                                   field("title", &TableData::title, "title"));
};

// Camel-case keys again, in contrast to the chart and table records just above.
template <>
struct Table<UsageInfo> {
    static constexpr std::string_view name = "UsageInfo";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("userId", &UsageInfo::user_id, "user_id"),
                        field("tokensUsed", &UsageInfo::tokens_used, "tokens_used"),
                        field("tokenLimit", &UsageInfo::token_limit, "token_limit"),
                        field("remainingTokens", &UsageInfo::remaining_tokens, "remaining_tokens"),
                        field("usagePercentage", &UsageInfo::usage_percentage, "usage_percentage"));
};

template <>
struct Table<UpdateManifest> {
    static constexpr std::string_view name = "UpdateManifest";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("version", &UpdateManifest::version, "version"),
                        field("releaseDate", &UpdateManifest::release_date, "release_date"),
                        field("notes", &UpdateManifest::notes, "notes"),
                        field("msiUrl", &UpdateManifest::msi_url, "msi_url"),
                        field("size", &UpdateManifest::size, "size"));
};

template <>
struct Table<UpdateInfo> {
    static constexpr std::string_view name = "UpdateInfo";
    static constexpr bool readable = true;
    static constexpr auto fields =
        std::make_tuple(field("version", &UpdateInfo::version, "version"),
                        field("current_version", &UpdateInfo::current_version, "current_version"),
                        field("release_date", &UpdateInfo::release_date, "release_date"),
                        field("notes", &UpdateInfo::notes, "notes"),
                        field("msi_url", &UpdateInfo::msi_url, "msi_url"),
                        field("size", &UpdateInfo::size, "size"));
};

// ---------------------------------------------------------------------------------------------
// The generic operations

// "struct R": how messages name a record where a value of another kind stood.
template <Record R>
std::string expecting() {
    return detail::expectation<R>();
}

// Any readable value (a record, a list, an optional) at the reader's position.
template <class T>
Result<T> read_value(JsonReader& reader) {
    // Value-initialised, so members that the read does not touch hold their declared defaults,
    // such as false, 0 or an absent optional.
    T value{};
    try {
        // Throws ReadFailure on bad input. There is no finish() call, so text after the value is
        // left for the caller, who can go on reading with the same reader.
        detail::Io<T>::read(reader, value);
    } catch (ReadFailure& failure) {
        // Caught by non-const reference so that the message can be moved out. A partly filled
        // value is dropped with it, and exceptions of other types, such as std::bad_alloc, pass
        // through.
        return fail(std::move(failure.message));
    }
    return value;
}

// The narrower form of read_value for records alone; a list or an optional does not meet the
// constraint and has to go through read_value.
template <ReadableRecord R>
Result<R> read(JsonReader& reader) {
    return read_value<R>(reader);
}

template <ReadableRecord R>
Result<R> from_text(std::string_view text) {
    JsonReader reader(text);
    R value{};
    try {
        // Reads just the record and stops behind its closing brace, which is why a separate check
        // of the rest has to follow.
        detail::read_record(reader, value);
        // Must stay inside the try block, since left-over text is reported as a ReadFailure too.
        // For a DocumentListResponse, {"documents":[]} is accepted, while the same text followed
        // by x fails although the record itself was complete.
        reader.finish();
    } catch (ReadFailure& failure) {
        return fail(std::move(failure.message));
    }
    return value;
}

// A readable record, or any value a field may hold (a text, a boolean, a number, a JSON value,
// an optional or a list of them), or a text left in the tree (std::string_view).
template <class T>
requires(!Record<T> || ReadableRecord<T>) Result<T> from_json(const json& tree) {
    // The constraint rejects only records that are not readable, so from_json<Tool> compiles and
    // from_json<ChatRequest> does not. A type that is no record passes the constraint and depends
    // on Io supporting it.
    T value{};
    try {
        // With std::string_view the result points into tree, so the tree must outlive it and stay
        // unchanged; a temporary tree would leave the view dangling.
        detail::Io<T>::tree(tree, value);
    } catch (ReadFailure& failure) {
        return fail(std::move(failure.message));
    }
    return value;
}

// Leaves the record untouched, and is the overload chosen for a named record that is passed
// without std::move.
template <Record R>
json to_json(const R& record) {
    return detail::tree_of_record(record);
}
// A record that is done with: its texts and values move into the tree, no second copy.
template <Record R>
json to_json(R&& record) requires(!std::is_lvalue_reference_v<R>) {
    // R&& would also bind to a named, non-const record, with R deduced as a reference. The
    // requires clause shuts that case out, so a record gives up its contents only after an
    // explicit std::move; afterwards its members are valid but unspecified, so assign them before
    // reading them again.
    return detail::tree_of_record(std::move(record));
}

// Hands out over as it stands, without clearing it, so a caller can build a longer text around
// several records. Use to_text when a fresh string is wanted.
template <Record R>
void write(std::string& out, const R& record) {
    detail::write_record(out, record);
}

template <Record R>
std::string to_text(const R& record) {
    std::string out;
    detail::write_record(out, record);
    return out;
}

// The result is not JSON and cannot be read back by from_text; use to_text for anything that
// another program takes in.
template <Record R>
std::string debug_text(const R& record) {
    std::string out;
    detail::debug_record(out, record);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The named readers and writers

// The request body of a streamed chat: {"messages":[...]} and "tools" only when there is a list.
std::string write_chat_request(const ChatRequest& request);
// A chunk's "tool_calls" value: null is no list.
Result<std::optional<std::vector<ToolCall>>> read_tool_calls(JsonReader& reader);
// Not optional, unlike the list above: the outcome is a function or an error. Its arguments come
// back as unescaped text, so "arguments":"{\"a\":1}" yields {"a":1}, which the caller has to parse
// in a second step.
Result<ToolCallFunction> read_tool_call_function(JsonReader& reader);

// One request line's JSON (without the line feed): jsonrpc, id, method, params, nulls included.
std::string write_jsonrpc_request(const JsonRpcRequest& request);
// A response's "error" value: null is no error.
Result<std::optional<JsonRpcError>> read_jsonrpc_error(JsonReader& reader);
// One element of a tools/list answer.
Result<Tool> read_mcp_tool(const json& element);
// The elements of a tools/list "tools" array that read as tools, in order; the others dropped.
std::vector<Tool> read_mcp_tools(const json& tools);

// The whole body of a document-list answer.
Result<DocumentListResponse> read_document_list(std::string_view body);
// Writes the bare array, so an empty list gives [] and not {"documents":[]}. read_document_list
// expects the object around it and does not read this output back.
std::string write_document_list(const std::vector<DocumentSummary>& documents);

// The whole body of a RAG answer.
Result<RagQueryResponse> read_rag_answer(std::string_view body);
// Reads the array alone, from inside a larger text, and leaves the reader behind it;
// read_rag_answer is the one for a whole body.
Result<std::vector<SourceReference>> read_source_references(JsonReader& reader);
// Writes the plain camel-case keys, with sources and suggestedQuestions as arrays even when they
// are empty.
std::string write_rag_answer(const RagQueryResponse& answer);

// The "organic" value of a search answer.
Result<std::vector<SearchResult>> read_search_results(JsonReader& reader);
// Writes the whole object, not just the "organic" list that read_search_results takes, so the two
// are not a matching pair.
std::string write_search_response(const SearchResponse& response);

}  // namespace velto::records
