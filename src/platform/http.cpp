/*
 * Sends one HTTP request per libcurl easy handle and hands its body out in pieces, with blocking
 * calls only. send checks the request, sets up an Impl with its own easy and multi handle, and
 * drives the transfer until the answer's head has arrived. The response then owns that Impl, and
 * next_piece drives the same transfer further whenever no received piece is queued. Callbacks run
 * inside drive and leave status, headers, pieces and flags in Impl, from which error builds the
 * failure. Requests of one client have only its options, its authorities' file and the Shared
 * cache in common.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "records/text.hpp"

namespace velto::platform {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line end inside a name or value would start another header line: "a\r\nX: b" would go out as
// two headers. A NUL would cut the text short, as the finished line reaches libcurl as a C string.
bool header_text_allowed(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A header line's part without its blanks, and without the line end the callback leaves on it.
std::string_view header_part(std::string_view text) {
    return records::trim_end(records::trim(text), " \t\r\n");
}

// Failures while the connection is being set up.
bool is_connect_code(CURLcode code) {
    // A time-out is not listed, since its code does not tell in which phase it struck; error()
    // settles that with the connected flag.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
            return true;
        default:
            return false;
    }
}

// Failures of a request that could not be built, or of a redirect: neither connect nor request.
bool is_build_code(CURLcode code) {
    // error() asks this first, so these codes set neither the connect nor the request flag, even
    // when no connection was made.
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_FAILED_INIT:
            return true;
        default:
            return false;
    }
}

// The trusted authorities' file the environment names, in curl's and then OpenSSL's variable.
std::string ca_bundle_from_environment() {
    // A variable that is set but empty counts as unset, so the next one is tried. CURL_CA_BUNDLE
    // wins when both name a file.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

// For failures found before the transfer runs. All three flags stay false, so a caller can tell
// them from network failures.
TransportError build_error(std::string detail) {
    return TransportError{.message = "error building request: " + detail,
                          .description = "builder error: " + detail};
}

}  // namespace

// libcurl keeps the address of this object as its callback argument, so it must not move; hence
// the deleted copies and the shared_ptr. Each response holds a reference too, so a body can still
// be read after its client is gone.
struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        // Without a share handle requests still work: send then leaves CURLOPT_SHARE unset and
        // each transfer uses its own caches.
        if (!share)
            return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        // This runs before the mutexes are destroyed, which matters because the cleanup itself
        // calls the lock callbacks.
        if (share)
            curl_share_cleanup(share);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // One mutex for each kind of shared data, picked by its number, so a DNS lookup does not block
    // the TLS session cache. The access mode is ignored: readers exclude each other as well.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

// The state of one transfer. libcurl holds raw pointers to this object, its error buffer and its
// body, so it lives on the heap and only the unique_ptr to it moves when a response is moved.
struct HttpResponse::Impl {
    std::shared_ptr<HttpClient::Shared> shared;  // outlives the easy handle that uses it
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    // libcurl does not copy a body given through CURLOPT_POSTFIELDS, so these two members keep it
    // alive, unchanged, until the transfer ends.
    std::string whole_body;
    std::vector<std::uint8_t> whole_bytes;
    PullSource source;
    std::string pending;  // the pulled piece not yet handed to libcurl
    std::size_t pending_offset = 0;
    bool source_ended = false;

    std::optional<std::uint64_t> max_body;
    // Counts all body bytes received, whether or not the caller has taken them yet.
    std::uint64_t body_bytes = 0;
    bool over_limit = false;

    int status = 0;
    bool head_done = false;
    // Set once a connection is ready for the request. It separates connect failures from later
    // ones when the code alone cannot.
    bool connected = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::vector<std::pair<std::string, std::string>> headers;
    std::deque<std::string> pieces;
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    // The order matters: the easy handle leaves the multi handle before either is destroyed, and
    // the header list is freed only once no handle refers to it. Each check allows for a send that
    // gave up halfway. The shared reference is a member and so is released after all of this.
    ~Impl() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (header_list)
            curl_slist_free_all(header_list);
    }

    // libcurl calls this once for each complete header line, the status line and the closing blank
    // line included. Returning anything but the full size would abort the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new head, so what an earlier interim answer brought (a
            // 103 before the 200, say) is dropped.
            impl.headers.clear();
            impl.status = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                int code = 0;
                // Reads at most three digits after the first blank: in "HTTP/1.1 204 No Content"
                // the blank is at 8, and positions 9 to 11 give 2, 20, 204. The text after them is
                // not needed, and HTTP/2 sends none.
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9')
                        break;
                    code = code * 10 + (line[i] - '0');
                }
                impl.status = code;
            }
        } else if (header_part(line).empty()) {
            if (impl.status >= 200)
                impl.head_done = true;  // 1xx heads are followed by another
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            impl.headers.emplace_back(std::string(header_part(line.substr(0, colon))),
                                      std::string(header_part(line.substr(colon + 1))));
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        // Body data means that the head is over, so send must not go on waiting for it.
        impl.head_done = true;
        impl.body_bytes += size * count;
        // The check comes before queueing, so the piece that crosses the bound is never stored.
        // With a bound of 10 and two pieces of 6 bytes, the second makes 12 and is refused;
        // exactly 10 would pass.
        if (impl.max_body && impl.body_bytes > *impl.max_body) {
            impl.over_limit = true;
            return 0;  // aborts the transfer with a write error
        }
        if (size * count > 0)
            impl.pieces.emplace_back(data, size * count);
        return size * count;
    }

    // Fills libcurl's buffer from the pulled body. A piece larger than the room is spread over
    // calls: 10 bytes with room for 4 go out as 4, 4 and 2, with pending_offset marking the place.
    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        const std::size_t room = size * count;
        // A loop, not a single test, because the source may answer an empty piece. Returning 0 for
        // that would tell libcurl that the body has ended.
        while (impl.pending_offset >= impl.pending.size()) {
            if (impl.source_ended)
                return 0;
            auto next = impl.source();
            if (!next) {
                // Remembered so that the source is not called again after it has reported its end.
                impl.source_ended = true;
                impl.pending.clear();
                impl.pending_offset = 0;
                return 0;
            }
            impl.pending = std::move(*next);
            impl.pending_offset = 0;
        }
        const std::size_t n = std::min(room, impl.pending.size() - impl.pending_offset);
        std::memcpy(buffer, impl.pending.data() + impl.pending_offset, n);
        impl.pending_offset += n;
        if (impl.pending_offset >= impl.pending.size()) {
            std::string().swap(impl.pending);  // hold no piece longer than needed
            impl.pending_offset = 0;
        }
        return n;
    }

    // libcurl calls this when the connection is made, TLS included, and just before the request is
    // sent, for a reused connection too.
    static int on_prereq(void* self, char*, char*, int, int) {
        static_cast<Impl*>(self)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    // Runs the transfer until `enough` holds or it ends.
    template <class Enough>
    void drive(Enough enough) {
        // The transfer moves only inside this loop, so a caller that stops asking for pieces also
        // stops taking in data. Once done is set it stays set, and later calls return at once.
        while (!done && !enough()) {
            int running = 0;
            // One call may run several callbacks, so several pieces can be queued before `enough`
            // is asked again.
            CURLMcode mc = curl_multi_perform(multi, &running);
            int left = 0;
            // The transfer's own result comes only through this message queue; curl_multi_perform
            // reports just failures of the multi handle.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    done = true;
                    result = msg->data.result;
                }
            }
            // A failing multi handle ends the transfer, or the loop would keep running it. A
            // result already delivered by a message is kept, being more exact.
            if (mc != CURLM_OK) {
                done = true;
                if (result == CURLE_OK)
                    result = CURLE_FAILED_INIT;
            }
            if (!running && !done) {
                done = true;  // no message although nothing runs: treat as ended
            }
            // Asked again before waiting, so that data which has just arrived is not held back by
            // the poll.
            if (done || enough())
                break;
            // Wakes on socket activity, and after 1000 ms at the latest, so that libcurl gets to
            // check its time limits on a silent connection.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    // Turns the stored result into the caller's error; `reading` tells whether the head had
    // already arrived. A time-out before the connection stood gives timeout and connect, and a
    // description that starts "connect, timeout error (curl 28, ".
    TransportError error(bool reading) const {
        const char* lib = curl_easy_strerror(result);
        // The buffer holds the more specific text when libcurl wrote one; otherwise the general
        // text for the code serves.
        std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(lib);
        // The limit shows up in libcurl as a plain write error, so its text is replaced by one
        // that names the bound.
        if (over_limit)
            detail = "the response body is larger than " + std::to_string(*max_body) + " bytes";
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        TransportError e;
        e.timeout = result == CURLE_OPERATION_TIMEDOUT;
        std::string kind;
        if (is_build_code(result)) {
            kind = result == CURLE_TOO_MANY_REDIRECTS ? "redirect" : "builder";
        } else if (is_connect_code(result) || !connected) {
            // Anything before the request could go out (a refused proxy tunnel too).
            e.connect = true;
            kind = "connect";
        } else {
            e.request = true;
            kind = reading ? "body" : "request";
        }
        if (e.timeout)
            kind += ", timeout";
        e.message = reading ? "error decoding response body: " + detail
                            : "error sending request for url (" + url + "): " + detail;
        e.description = kind + " error (curl " + std::to_string(static_cast<int>(result)) + ", " +
                        lib + "): " + detail;
        return e;
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
    return m_impl->status;
}

// Returns a copy, so the result does not depend on the response. With repeated headers the one
// received first wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : m_impl->headers)
        if (records::ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    auto text = header("Content-Length");
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop below
    // cannot overflow. Anything longer counts as not announced, as does a text with any other
    // character, such as "12, 12".
    if (!text || text->empty() || text->size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Hands out queued pieces first and touches the network only when none is left. Pieces that
// arrived before a network failure are therefore delivered before the error.
Result<std::optional<std::string>, TransportError> HttpResponse::next_piece() {
    auto& impl = *m_impl;
    if (impl.max_body && !impl.over_limit) {
        // Refused before any of the body is taken in.
        if (auto announced = content_length(); announced && *announced > *impl.max_body) {
            // Brings the state to what on_body would have left: the flag, the end of the transfer
            // and the write error. Later calls then fail in the same way.
            impl.over_limit = true;
            impl.done = true;
            impl.result = CURLE_WRITE_ERROR;
            impl.pieces.clear();
        }
    }
    // Exceeding the limit takes precedence over the queue: pieces still waiting are not delivered.
    if (impl.over_limit)
        return impl.error(true);
    impl.drive([&] { return !impl.pieces.empty(); });
    if (!impl.pieces.empty()) {
        std::string piece = std::move(impl.pieces.front());
        impl.pieces.pop_front();
        return std::optional<std::string>(std::move(piece));
    }
    // Reached with an empty queue, so the transfer has ended. A clean end answers nothing, and
    // does so again on every further call.
    if (impl.result != CURLE_OK)
        return impl.error(true);
    return std::optional<std::string>();
}

// Starts where earlier next_piece calls left off. On a failure the part gathered so far is dropped
// and only the error is returned.
Result<std::string, TransportError> HttpResponse::read_all() {
    std::string body;
    for (;;) {
        auto piece = next_piece();
        if (!piece)
            return piece.error();
        if (!piece.value())
            return body;
        body += *piece.value();
    }
}

HttpClient::HttpClient(HttpOptions options)
    : m_options(options),
      m_ca_bundle(ca_bundle_from_environment()),
      m_shared(std::make_shared<Shared>()) {
    global_init();
}
HttpClient::~HttpClient() = default;

const HttpOptions& HttpClient::options() const {
    return m_options;
}

Result<HttpResponse, TransportError> HttpClient::send(HttpRequest request) {
    for (const auto& [name, value] : request.headers) {
        if (!header_text_allowed(name) || !header_text_allowed(value) || name.empty())
            return build_error("invalid header value");
    }
    // libcurl reads a URL text by rules of its own ("https://a\@b/" is the host b to it, a
    // to the URL parser), so it gets only the serialisation of what the parser made of the
    // text: the host a caller checked is the host connected to.
    auto* text = std::get_if<std::string>(&request.url);
    auto target = text ? parse_url(*text) : Result<Url>(std::get<Url>(std::move(request.url)));
    if (!target)
        return build_error("invalid URL: " + target.error().message);
    if (target->scheme != "http" && target->scheme != "https")
        return build_error("URL scheme is not allowed");
    if (!target->host || target->host->empty())
        return build_error("invalid URL: empty host");
    // From here on every early return destroys the Impl, which frees whatever had been created by
    // then.
    auto impl = std::make_unique<HttpResponse::Impl>();
    impl->shared = m_shared;
    impl->url = target->href_without_fragment();
    impl->easy = curl_easy_init();
    impl->multi = curl_multi_init();
    if (!impl->easy || !impl->multi)
        return build_error("cannot create a transfer");
    CURL* easy = impl->easy;

    curl_easy_setopt(easy, CURLOPT_URL, impl->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer goes to the caller like any other, with its Location among the headers.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate match the host name; the option before it checks only the chain
    // of authorities.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!m_ca_bundle.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_ca_bundle.c_str());
    // Behind a proxy, its "200 Connection established" would otherwise reach the header
    // callback as if it were the server's answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A peer that went away without closing is found by the probes; one that stays but sends
    // nothing by the stall limit.
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    if (m_options.stall_timeout) {
        // Fewer than 1 byte per second over the whole period counts as a stall. The period is at
        // least 1, since 0 would switch the check off.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(m_options.stall_timeout->count())));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->errbuf.data());
    if (m_shared->share)
        curl_easy_setopt(easy, CURLOPT_SHARE, m_shared->share);
    if (m_options.request_timeout)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(m_options.request_timeout->count()));
    if (m_options.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(m_options.connect_timeout->count()));
    impl->max_body = m_options.max_body_bytes;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpResponse::Impl::on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, impl.get());

    bool has_body = !std::holds_alternative<std::monostate>(request.body);
    // A GET that carries a body goes to the last branch, and its verb is set again below after the
    // body has switched the handle to POST.
    if (request.method == "GET" && !has_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // In each body branch CURLOPT_POST makes libcurl send a body, and CURLOPT_CUSTOMREQUEST then
    // changes only the verb. A PUT is thus sent as a POST that calls itself PUT.
    if (auto* whole = std::get_if<std::string>(&request.body)) {
        impl->whole_body = std::move(*whole);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The explicit size lets a body contain NUL bytes; without it libcurl would measure the
        // text with strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(impl->whole_body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, impl->whole_body.data());
    } else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request.body)) {
        impl->whole_bytes = std::move(*bytes);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(impl->whole_bytes.size()));
        // Never a null pointer: libcurl would read the body from standard input instead.
        static const char empty = 0;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         impl->whole_bytes.empty()
                             ? &empty
                             : reinterpret_cast<const char*>(impl->whole_bytes.data()));
    } else if (auto* pull = std::get_if<PullSource>(&request.body)) {
        impl->source = std::move(*pull);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpResponse::Impl::on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, impl.get());
        // The length of a pulled body is unknown, so this header makes libcurl frame each piece as
        // a chunk.
        request.headers.emplace_back("Transfer-Encoding", "chunked");
    } else if (request.method == "POST") {
        // A POST without a body still needs an explicit empty one, or libcurl would try to read it
        // through its read callback.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    // No waiting for "100 Continue": the body follows the head at once.
    request.headers.emplace_back("Expect", "");
    for (const auto& [name, value] : request.headers) {
        // In libcurl's list "Name:" with nothing after it removes a header, while "Name;" sends it
        // with an empty value. So an empty X-Note becomes "X-Note;", and "Expect:" suppresses the
        // header that libcurl would add itself.
        std::string line = value.empty() && name != "Expect" ? name + ";" : name + ": " + value;
        if (name == "Expect")
            line = "Expect:";
        // On failure the append returns null and leaves the old list intact. The head is replaced
        // only on success, so the Impl can still free what was built.
        curl_slist* next = curl_slist_append(impl->header_list, line.c_str());
        if (!next)
            return build_error("cannot add a header");
        impl->header_list = next;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, impl->header_list);

    if (curl_multi_add_handle(impl->multi, easy) != CURLM_OK)
        return build_error("cannot start the transfer");

    impl->drive([&] { return impl->head_done; });
    // If the head did arrive, a failure that came right after it is not reported here but by
    // next_piece. A transfer that ended without a head and without an error of its own is given
    // one, so that this never reports success.
    if (!impl->head_done) {
        if (impl->result == CURLE_OK)
            impl->result = CURLE_GOT_NOTHING;
        return impl->error(false);
    }
    return HttpResponse(std::move(impl));
}

namespace {

struct Phrase {
    int code;
    std::string_view text;
};

constexpr Phrase k_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(int status) {
    // The views point to string literals, so a result stays valid for the whole run. A code that
    // is not in the table, such as 299, gets the fallback text.
    for (const auto& phrase : k_phrases)
        if (phrase.code == status)
            return phrase.text;
    return "<unknown status code>";
}

std::string status_text(int status) {
    return std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace velto::platform
