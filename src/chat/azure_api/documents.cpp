// The document library: upload with progress, list with progress, delete, query and health.

#include <algorithm>
#include <limits>

#include "chat/azure_api/client.hpp"
#include "chat/azure_api/service_call.hpp"
#include "chat/azure_api/texts.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"

namespace velto::azure {

namespace {

using platform::HttpResponse;

constexpr std::size_t k_upload_piece = 65'536;
// Used only when the response declares no length, as the spacing in bytes between progress events.
constexpr std::uint64_t k_list_step = 131'072;

// ⌊done × 100 ÷ total⌋ capped at 100, the product saturating.
std::uint8_t whole_percent(std::uint64_t done, std::uint64_t total) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Multiplying first keeps the fraction until the division: 65,536 of 200,000 gives 6,553,600 /
    // 200,000 = 32. Beyond max / 100 the product would wrap round to a small number, so it is held
    // at the maximum.
    const std::uint64_t scaled = done > max / 100 ? max : done * 100;
    // The total must not be zero; callers rule that out before they get here. The cap matters when
    // more arrives than was declared: 150 of 100 reports 100, not 150.
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / total));
}

json upload_progress(const std::string& request_id, std::uint64_t sent, std::uint64_t total,
                     std::uint8_t percent) {
    return json{{"requestId", request_id},
                {"phase", "upload"},
                {"sentBytes", sent},
                {"totalBytes", total},
                {"percent", percent}};
}

// A missing total or percent is written as null, so the keys are present in every event.
json list_progress(const std::string& request_id, std::uint64_t received,
                   std::optional<std::uint64_t> total, std::optional<std::uint8_t> percent) {
    return json{{"requestId", request_id},
                {"phase", "download"},
                {"receivedBytes", received},
                {"totalBytes", total ? json(*total) : json(nullptr)},
                {"percent", percent ? json(*percent) : json(nullptr)}};
}

// The body of a progress upload: 64 KiB pieces pulled one at a time, an event for each new
// whole percent.
struct UploadStream {
    Events events{};
    // Owned here because the pieces are pulled while the request is being sent, after the caller's
    // vector has been moved from.
    std::vector<std::uint8_t> bytes{};
    std::string request_id{};
    std::uint64_t offset = 0;
    // Starts at 0 to match the 0 percent event sent before the upload, which is therefore not
    // repeated.
    std::uint8_t last_percent = 0;
    // Kept apart from bytes.size(), which drops to zero once the buffer is released.
    std::uint64_t total = 0;

    // A file of 150,000 bytes gives pieces of 65,536, 65,536 and 18,928 bytes with events at 43,
    // 87 and 100 percent; the fourth call returns nothing, which ends the body.
    std::optional<std::string> pull() {
        if (offset >= bytes.size()) {
            // Swapping with an empty vector frees the memory, which clear() need not do. A further
            // call still ends here, since the offset is not below a size of zero.
            std::vector<std::uint8_t>().swap(bytes);  // the buffer goes with the stream's end
            return std::nullopt;
        }
        const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), offset + k_upload_piece);
        const std::uint8_t percent = whole_percent(end, total);
        // The event counts the piece about to be handed over, so it tells what was pulled, not
        // what the server has received. In files above 6,553,600 bytes a piece is less than one
        // percent, and several may pass without an event.
        if (percent != last_percent)
            events.emit("rag-document-upload-progress",
                        upload_progress(request_id, end, total, percent));
        std::string piece(reinterpret_cast<const char*>(bytes.data()) + offset,
                          static_cast<std::size_t>(end - offset));
        offset = end;
        last_percent = percent;
        return piece;
    }
};

// Writes without spaces: 3 and 7 become [3,7], and an empty list becomes [].
void write_int_array(std::string& out, const std::vector<std::int32_t>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(values[i]);
    }
    out += ']';
}

}  // namespace

// The metadata travels in the query string, which leaves the request body to the PDF bytes alone.
Result<records::DocumentUploadResponse> AzureApiClient::upload_rag_document(
    const Events& events, std::vector<std::uint8_t> file_bytes,
    const records::DocumentMetadata& metadata, std::optional<std::string> request_id) const {
    VELTO_TRY(bearer_header, bearer());
    if (!validate_base_url(m_base_url))
        return fail("Failed to build upload URL");

    std::vector<std::pair<std::string, std::string>> query = {{"title", metadata.title}};
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"docType", &metadata.doc_type},
        {"industry", &metadata.industry},
        {"standardType", &metadata.standard_type},
        {"version", &metadata.version},
    };
    // Tests whether a value is present, not whether it has text: an empty string that is set still
    // adds its parameter.
    for (const auto& [name, value] : texts)
        if (*value)
            query.emplace_back(name, **value);
    if (metadata.year_published)
        query.emplace_back("yearPublished", std::to_string(*metadata.year_published));
    const std::string path = "/api/documents/upload?" + platform::form_encode(query);

    // Taken before the bytes are moved into the request, after which the vector's size no longer
    // tells the file's length.
    const std::uint64_t total = file_bytes.size();
    console_out(*m_console,
                "Uploading document: " + metadata.title + " (" + std::to_string(total) + " bytes)");

    Call request{.method = "POST",
                 .target = path,
                 .headers = {{"Content-Type", "application/pdf"}},
                 .send_failed = answer_with("Failed to upload document"),
                 .status_failed = "Document upload failed: "};
    if (events.present() && request_id) {
        events.emit("rag-document-upload-progress", upload_progress(*request_id, 0, total, 0));
        // The source's function shares ownership of the stream, so the buffer outlives this block,
        // and copies of the function advance one common offset.
        auto stream = std::make_shared<UploadStream>(UploadStream{.events = events,
                                                                  .bytes = std::move(file_bytes),
                                                                  .request_id = *request_id,
                                                                  .total = total});
        request.body = platform::PullSource([stream] { return stream->pull(); });
    } else {
        request.body = std::move(file_bytes);  // sent from this one buffer, never copied
    }

    // A transport failure or an unaccepted status returns here, so only an accepted reply is
    // parsed.
    VELTO_TRY(response, call(bearer_header, std::move(request)));
    auto answer = read_answer(response, record_text<records::DocumentUploadResponse>,
                              "Failed to parse upload response");
    if (answer)
        console_out(*m_console,
                    "Document uploaded successfully: ID=" + std::to_string(answer->document_id));
    return answer;
}

Result<std::vector<records::DocumentSummary>> AzureApiClient::list_rag_documents(
    const Events& events, std::optional<std::string> request_id) const {
    VELTO_TRY(bearer_header, bearer());
    console_out(*m_console, "Fetching document list...");
    VELTO_TRY(response,
              call(bearer_header, {.target = "/api/rag/documents",
                                   .send_failed = answer_with("Failed to fetch documents"),
                                   .status_failed = "Failed to fetch documents: "}));

    std::string body;
    if (events.present() && request_id) {
        // Without a declared length no percentage can be worked out, and the events carry byte
        // counts with null for total and percent.
        const std::optional<std::uint64_t> declared = response.content_length();
        std::uint64_t received = 0;
        std::uint8_t last_percent = 0;
        // Emitted only once an accepted response is there; a request that fails earlier produces
        // no progress event.
        events.emit("rag-document-list-progress",
                    list_progress(*request_id, 0, declared,
                                  declared ? std::optional<std::uint8_t>(0) : std::nullopt));
        for (;;) {
            // The result has two layers: a failed read is an error, while a successful read
            // holding no piece marks the end of the body.
            auto piece = response.next_piece();
            if (!piece)
                return fail("Failed to read document list chunk");
            if (!piece.value())
                break;
            const std::string& bytes = *piece.value();
            received += bytes.size();
            body += bytes;
            if (declared) {
                // A declared length of zero counts as complete, which also keeps the division away
                // from zero.
                const std::uint8_t percent =
                    *declared == 0 ? std::uint8_t{100} : whole_percent(received, *declared);
                if (percent != last_percent) {
                    last_percent = percent;
                    events.emit("rag-document-list-progress",
                                list_progress(*request_id, received, declared, percent));
                }
            } else if (!bytes.empty() &&
                       (received % k_list_step == 0 || received == bytes.size())) {
                // Reached for the first non-empty piece, when the running total equals its size,
                // and whenever that total is an exact multiple of the step. With pieces of 65,536
                // bytes, the first, second and fourth report.
                events.emit("rag-document-list-progress",
                            list_progress(*request_id, received, std::nullopt, std::nullopt));
            }
        }
    } else {
        auto whole = response.read_all();
        if (!whole)
            return fail("Failed to parse document list");
        body = std::move(whole).value();
    }
    // Parsing waits for the whole body, since a piece may end in the middle of a record.
    auto list = records::read_document_list(body);
    if (!list)
        return fail("Failed to parse document list");
    console_out(*m_console, "Retrieved " + std::to_string(list->documents.size()) + " documents");
    // The list is a member of the parsed result, which a plain return would copy; the explicit
    // move avoids that.
    return std::move(list->documents);
}

Result<void> AzureApiClient::delete_document(std::int32_t document_id) const {
    VELTO_TRY(bearer_header, bearer());
    console_out(*m_console, "Deleting document ID: " + std::to_string(document_id));
    // Both 200 and 204 count as deleted. A 404 has its own fixed text, and other statuses fail
    // with the general one.
    VELTO_TRY(call(bearer_header, {.method = "DELETE",
                                   .target = "/api/documents/" + std::to_string(document_id),
                                   .send_failed = answer_with("Failed to delete document"),
                                   .accepted = {200, 204},
                                   .status_texts = {{404, "Document not found"}},
                                   .status_failed = "Failed to delete document: "}));
    console_out(*m_console, "Document deleted successfully");
    return {};
}

Result<records::RagQueryResponse> AzureApiClient::query_rag_documents(
    std::string query, std::optional<std::vector<std::int32_t>> document_ids,
    std::optional<std::int32_t> max_results) const {
    VELTO_TRY(bearer_header, bearer());
    console_out(*m_console, "Querying RAG: " + query);
    // The body is assembled by hand. The query "fire" with ids 3 and 7 and a maximum of 5 gives
    // {"query":"fire","documentIds":[3,7],"maxResults":5}.
    std::string body = "{\"query\":";
    records::write_string(body, query);
    // An absent list leaves the key out, whereas a list that is present but empty is sent as [].
    if (document_ids) {
        body += ",\"documentIds\":";
        write_int_array(body, *document_ids);
    }
    if (max_results)
        body += ",\"maxResults\":" + std::to_string(*max_results);
    body += '}';
    VELTO_TRY(response, call(bearer_header, {.method = "POST",
                                             .target = "/api/rag/query",
                                             .headers = {json_content()},
                                             .body = std::move(body),
                                             .send_failed = answer_with("Failed to send RAG query"),
                                             .status_failed = "RAG query failed: "}));
    auto answer = read_answer(response, records::read_rag_answer, "Failed to parse RAG response");
    if (answer)
        console_out(*m_console, "RAG query completed with " +
                                    std::to_string(answer->sources.size()) + " sources");
    return answer;
}

Result<bool> AzureApiClient::check_rag_health() const {
    VELTO_TRY(bearer_header, bearer());
    // Uses send instead of call, because here a bad status is the answer and not a failure: a 503
    // gives false, while a request that cannot be sent gives the error text.
    VELTO_TRY(sent,
              send(bearer_header, {.target = "/api/rag/health",
                                   .send_failed = answer_with("Failed to check RAG health")}));
    const int status = sent.status();
    return status >= 200 && status <= 299;
}

}  // namespace velto::azure
