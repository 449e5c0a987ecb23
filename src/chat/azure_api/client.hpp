#pragma once
// The backend service client: base URL, one shared HTTP client and the bearer token slot, with
// every backend operation the application makes. The caller holds the AzureApiState lock for
// the whole of each call; the client only borrows it. Errors are values carrying the user text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/azure_api/console.hpp"
#include "chat/azure_api/events.hpp"
#include "chat/azure_api/stream.hpp"
#include "framework/runtime.hpp"
#include "records/records.hpp"
#include "records/result.hpp"

namespace velto::platform {
class HttpClient;
class HttpResponse;
struct TransportError;
}  // namespace velto::platform

namespace velto::azure {

struct ServiceCall;

struct HttpTimeouts {
    std::chrono::milliseconds request{600'000};
    std::chrono::milliseconds connect{30'000};
    // A connection that delivers nothing for this long is given up, well before `request`.
    std::chrono::seconds stall{60};
};

// The base URL setting: VELTO_API_URL when set, else the build's default; a failure names
// the setting and the reason.
Result<std::string> configured_base_url();
// A URL, https or http to a loopback host (127.0.0.0/8, ::1, localhost), without user
// information, query or fragment: its serialisation without a trailing slash, or the reason.
Result<std::string> validate_base_url(std::string_view url);

// A fresh RFC 4122 version 4 UUID from the system's random source, 36 lower-case characters.
std::string make_request_id();

class AzureApiClient {
public:
    // The client the application uses: base URL from the setting, time-outs of 600 s / 30 s,
    // 60 s without data.
    static Result<AzureApiClient> create();
    AzureApiClient(std::string base_url, HttpTimeouts timeouts);
    AzureApiClient(std::string base_url, std::shared_ptr<platform::HttpClient> http);

    // Copies share the HTTP client, the token slot and the console.
    AzureApiClient(const AzureApiClient&) = default;
    AzureApiClient& operator=(const AzureApiClient&) = default;
    AzureApiClient(AzureApiClient&&) = default;
    AzureApiClient& operator=(AzureApiClient&&) = default;

    const std::string& base_url() const { return m_base_url; }

    std::optional<std::string> current_auth_token() const;
    // Replaces the token. A token holding CR, LF or NUL cannot travel in a header and is refused.
    Result<void> set_auth_token(std::string token);

    void set_console(Console console);
    const Console& console() const { return *m_console; }

    // One streamed chat request: emits "azure-chat-stream-chunk" for each content piece and
    // "content-safety-warning" for a filtered reply, returns the gathered reply.
    Result<ChatStreamResult> send_chat_stream(const Events& events, records::ChatRequest request,
                                              std::uint32_t iteration) const;

    // POST of a PDF. With events and a request id the body streams in 64 KiB pieces and
    // "rag-document-upload-progress" is emitted; otherwise the buffer goes out whole.
    Result<records::DocumentUploadResponse> upload_rag_document(
        const Events& events, std::vector<std::uint8_t> file_bytes,
        const records::DocumentMetadata& metadata, std::optional<std::string> request_id) const;

    // With events and a request id, "rag-document-list-progress" is emitted while the list
    // downloads.
    Result<std::vector<records::DocumentSummary>> list_rag_documents(
        const Events& events, std::optional<std::string> request_id) const;
    Result<void> delete_document(std::int32_t document_id) const;

    Result<records::RagQueryResponse> query_rag_documents(
        std::string query, std::optional<std::vector<std::int32_t>> document_ids,
        std::optional<std::int32_t> max_results) const;
    Result<bool> check_rag_health() const;

    Result<records::SearchResponse> send_search_request(std::string query,
                                                        std::optional<std::uint32_t> count) const;
    Result<json> execute_remote_tool(std::string_view tool_name, std::string_view action,
                                     const json& parameters) const;
    Result<records::UsageInfo> get_usage_stats() const;

private:
    // One authorised backend request and its endpoint's failure texts (service_call.hpp).
    using Call = ServiceCall;
    // "Bearer <token>", or the sign-in text when no token is stored.
    Result<std::string> bearer() const;
    // Sends `call` with the bearer header; a failure is the endpoint's text.
    Result<platform::HttpResponse> send(const std::string& authorization, Call request) const;
    // As send; a status the call does not accept is a failure too, told through the sanitiser.
    Result<platform::HttpResponse> call(const std::string& authorization, Call request) const;

    struct TokenSlot {
        fw::FairMutex lock;
        std::optional<std::string> token;
    };

    std::string m_base_url;
    std::shared_ptr<platform::HttpClient> m_http;
    std::shared_ptr<TokenSlot> m_token;
    std::shared_ptr<Console> m_console;
};

Error missing_token_error();
// "Failed to connect to API: {}" with the transport error's text.
Error api_connect_error(const platform::TransportError& error);

// The managed state: one client behind the state lock, registered as fw::Shared<AzureApiState>.
struct AzureApiState {
    AzureApiClient client;
};
using SharedAzureApiState = fw::Shared<AzureApiState>;

}  // namespace velto::azure
