// The page-side transport and page scripts, the "app" and "ipc" scheme handlers and the
// page calls' bookkeeping.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "framework/gtk/detail/gtk_internal.hpp"
#include "framework/invoke.hpp"
#include "records/base64.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::fw::gtk_detail {

namespace {

// A part of a request's address, decoded as GLib decodes a URI segment: a text with a stray "%"
// or an escaped NUL stays as it is.
std::string decode_segment(std::string_view text) {
    return records::percent_decode(text, records::PercentInvalid::keep_text);
}

// The call id of an ipc request ("?id=..."), or "".
std::string call_id(const char* uri) {
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    if (!query)
        return "";
    const std::string_view params(query + 1);
    for (const std::string_view param : records::split(params.substr(0, params.find('#')), '&'))
        if (param.starts_with("id="))
            return decode_segment(param.substr(3));
    return "";
}

// A request of the ipc scheme waiting for its answer; releases the request when dropped.
struct PendingRequest {
    WebKitURISchemeRequest* request;
    std::string origin;
    explicit PendingRequest(WebKitURISchemeRequest* r, std::string o)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
    ~PendingRequest() { g_object_unref(request); }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
};

// The request headers a call may send, for a preflight's answer: Content-Type and the names the
// preflight asks for, each a plain token (the bridge passes a call's headers through).
std::string allowed_headers(SoupMessageHeaders* headers) {
    std::string allowed = "Content-Type";
    const char* asked =
        headers ? soup_message_headers_get_one(headers, "Access-Control-Request-Headers") : nullptr;
    for (const std::string_view part : records::split(asked ? asked : "", ',')) {
        const std::string_view name = records::trim(part);
        const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return g_ascii_isalnum(c) ||
                   std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        });
        if (token && !records::ascii_iequals(name, "content-type"))
            allowed += ", " + std::string(name);
    }
    return allowed;
}

// The request's headers as a call's, names in lower case.
Headers call_headers(SoupMessageHeaders* headers) {
    Headers out;
    if (!headers)
        return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<Headers*>(data)->insert_or_assign(records::ascii_lower(name), value);
        },
        &out);
    return out;
}

void finish_response(WebKitURISchemeRequest* request, guint status, std::string content_type,
                     GBytes* body, const std::string& allow_origin,
                     const std::optional<std::string>& policy = std::nullopt,
                     const std::string& allow_headers = "Content-Type") {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", allow_headers.c_str());
        soup_message_headers_append(headers, "Vary", "Origin");
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (policy)
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

GBytes* bytes_of_string(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
}

GBytes* bytes_of_vector(Bytes bytes) {
    auto* owned = new Bytes(std::move(bytes));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
}

// The answer's own buffer, held until the engine lets go of the response.
GBytes* bytes_of_answer(const SharedAnswer& answer) {
    auto* held = new SharedAnswer(answer);
    const void* data = answer->bytes ? static_cast<const void*>(answer->raw.data())
                                     : static_cast<const void*>(answer->text.data());
    return g_bytes_new_with_free_func(
        data, answer->size(), [](gpointer p) { delete static_cast<SharedAnswer*>(p); }, held);
}

// What the fallback's reply carries: {"ok":..,"body":..}, a bytes answer as a list of numbers.
std::string fallback_reply(const Answer& answer) {
    std::string out = answer.ok ? "{\"ok\":true,\"body\":" : "{\"ok\":false,\"body\":";
    if (!answer.bytes) {
        out += answer.text;
    } else {
        out.reserve(out.size() + answer.raw.size() * 4 + 3);
        out += '[';
        for (std::size_t i = 0; i < answer.raw.size(); ++i) {
            if (i)
                out += ',';
            out += std::to_string(answer.raw[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}

// The engine's request carries no length. A small body (a call's usual arguments) is read into
// a buffer on the stack, then copied into one of its exact size. A larger one comes in
// pieces (doubling up to 512 KiB, so that the last one overshoots little and none is a fresh
// mapping of its own), then goes into one buffer of its exact size, each piece released once
// copied. A large argument is copied once, and the buffer the command keeps is no larger than
// the argument.
template <class Buffer>
Result<Buffer> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return Buffer();
    using Unit = typename Buffer::value_type;
    std::optional<std::string> failure;
    // Fills `into` from the stream; false when the stream ended or failed before it was full.
    const auto fill = [&](Unit* into, std::size_t size, std::size_t& filled) {
        while (filled < size) {
            GError* error = nullptr;
            const gssize n =
                g_input_stream_read(stream, into + filled, size - filled, nullptr, &error);
            if (n < 0) {
                failure = error ? error->message : "read failed";
                g_clear_error(&error);
                return false;
            }
            if (n == 0)
                return false;
            filled += static_cast<std::size_t>(n);
        }
        return true;
    };
    goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
    // The transport's own word for a bytes body's length, which the engine does not pass on: a
    // wrong one costs a copy, and one above 1 GiB is not heeded (the body comes in pieces then).
    if (const char* told =
            headers ? soup_message_headers_get_one(headers, "Velto-Body-Length") : nullptr;
        length <= 0 && told) {
        length = g_ascii_strtoll(told, nullptr, 10);
        if (length > (goffset{1} << 30))
            length = 0;
    }
    const bool known = length > 0 && length < (goffset{1} << 32);
    // A known length goes straight into one piece of its size (and one byte to see the end).
    std::array<Unit, 16 * 1024> first;
    std::size_t first_filled = 0;
    bool more = known || fill(first.data(), first.size(), first_filled);
    std::size_t piece_size = known ? static_cast<std::size_t>(length) + 1 : 64 * 1024;
    std::vector<Buffer> pieces;
    std::size_t total = first_filled;
    constexpr std::size_t largest_piece = 512 * 1024;
    for (; more; piece_size = std::max(piece_size, std::min(piece_size * 2, largest_piece))) {
        Buffer& piece = pieces.emplace_back();
        piece.resize(piece_size);
        std::size_t filled = 0;
        more = fill(piece.data(), piece.size(), filled);
        piece.resize(filled);
        total += filled;
    }
    g_object_unref(stream);
    if (failure)
        return fail("cannot read the request body: " + *failure);
    if (first_filled == 0 && pieces.size() == 1)
        return std::move(pieces.front());
    Buffer body;
    body.reserve(total);
    body.insert(body.end(), first.begin(),
                first.begin() + static_cast<std::ptrdiff_t>(first_filled));
    for (Buffer& piece : pieces) {
        body.insert(body.end(), piece.begin(), piece.end());
        Buffer().swap(piece);
    }
    return body;
}

}  // namespace

// --- page-side pieces ------------------------------------------------------------------------

// The page's own scripts, embedded at build time (bridge/transport.js, bridge/page.js), each a
// function the window's start calls: the transport with the launch's token spliced in, and the
// page hooks with that transport.
std::string transport_script(const std::string& token) {
    return std::string(transport_source) + "(\"" + token + "\")";
}

std::string page_script(const std::string& transport) {
    return std::string(page_source) + "(" + transport + ");\n";
}

gboolean Callbacks::on_fallback_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    char* text = jsc_value_to_string(value);
    auto parsed = parse_call(text ? text : "");
    g_free(text);
    const auto refuse = [&](const char* why) {
        webkit_script_message_reply_return_error_message(reply, why);
        return TRUE;
    };
    if (!parsed || !parsed->is_object())
        return refuse("invalid bridge message");
    json& message = *parsed;
    const auto token = message.find("token");
    const auto command = message.find("command");
    if (token == message.end() || !token->is_string() ||
        token->get<std::string>() != record->backend->m_token)
        return refuse("bridge message refused");
    if (command == message.end() || !command->is_string())
        return refuse("invalid bridge message");
    InvokeRequest request;
    if (auto p = message.find("payload"); p != message.end())
        request.payload.emplace<json>(std::move(*p));
    // A bytes call's payload travels as base64 text here, its headers as an object of texts.
    if (auto b = message.find("bytes"); b != message.end()) {
        auto bytes = b->is_string() ? records::decode_base64(b->get_ref<const std::string&>())
                                    : std::nullopt;
        if (!bytes)
            return refuse("invalid bridge message");
        *b = json();  // the text goes before the call runs
        request.payload.emplace<Bytes>(std::move(*bytes));
    }
    if (auto h = message.find("headers"); h != message.end() && h->is_object()) {
        for (const auto& [name, header] : h->items()) {
            if (header.is_string())
                request.headers[records::ascii_lower(name)] = header.get<std::string>();
        }
    }
    request.command = command->get<std::string>();
    request.window_label = record->label;
    request.webview_label = record->label;
    request.origin = origin_of(webkit_web_view_get_uri(record->view));
    std::string id;
    if (auto i = message.find("id"); i != message.end() && i->is_string())
        id = i->get<std::string>();
    webkit_script_message_reply_ref(reply);
    auto held = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    // The reply is a value of the page's own script context.
    JSCContext* context = jsc_value_get_context(value);
    auto held_context =
        std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
    std::weak_ptr<int> alive = record->alive;
    record->backend->start_call(
        id, std::move(request), [held, held_context, alive](const SharedAnswer& answer) {
            if (alive.expired())
                return;
            const std::string out = fallback_reply(*answer);
            JSCValue* result = jsc_value_new_string(held_context.get(), out.c_str());
            webkit_script_message_reply_return_value(held.get(), result);
            g_object_unref(result);
        });
    return TRUE;
}

void GtkBackend::handle_app(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri) != content_origin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The serving rule decodes the path itself and drops the query: hand it both as sent.
    std::string path = "/";
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
        path = g_uri_get_path(parsed);
        if (const char* query = g_uri_get_query(parsed))
            path += std::string("?") + query;
        g_uri_unref(parsed);
    }
    auto served = host().serve(path);
    if (!served) {
        finish_response(request, 404, "text/plain", bytes_of_string("not found"), "");
        return;
    }
    std::string type = served->content_type;
    const auto policy = host().content_policy(*served);
    finish_response(request, 200, type, bytes_of_vector(std::move(served->body)), "", policy);
}

void GtkBackend::handle_ipc(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // No Origin header: nothing a page's fetch sends; treated as foreign content.
    const std::string origin = origin_header ? origin_header : "null";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string verb = method ? method : "GET";
    if (verb == "OPTIONS") {
        finish_response(request, 204, "text/plain", bytes_of_string(""), origin, std::nullopt,
                        allowed_headers(headers));
        return;
    }
    if (verb != "POST") {
        finish_response(request, 405, "text/plain", bytes_of_string("POST only"), "");
        return;
    }
    WindowRecord* record = find_view(webkit_uri_scheme_request_get_web_view(request));
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    const std::string command = decode_segment(path);

    const auto reply_error = [&](const std::string& text) {
        finish_response(request, 400, "application/json",
                        bytes_of_string(records::dump_json(json(text))), origin);
    };
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    InvokeRequest invoke;
    if (type && std::string_view(type) == "application/octet-stream") {
        auto body = read_body<Bytes>(request, headers);
        if (!body)
            return reply_error(body.error().message);
        invoke.payload.emplace<Bytes>(std::move(*body));
    } else {
        auto body = read_body<std::string>(request, headers);
        if (!body)
            return reply_error(body.error().message);
        // The text's one large string becomes the tree's own: a large argument is held once.
        auto parsed = parse_call_owned(std::move(*body));
        if (!parsed)
            return reply_error("invalid JSON arguments for command " +
                               records::quoted_input(command) + ": " + parsed.error().message);
        invoke.payload.emplace<json>(std::move(*parsed));
    }
    invoke.command = command;
    invoke.headers = call_headers(headers);
    invoke.window_label = record ? record->label : "";
    invoke.webview_label = invoke.window_label;
    invoke.origin = origin;
    auto pending = std::make_shared<PendingRequest>(request, origin);
    std::weak_ptr<int> alive = record ? std::weak_ptr<int>(record->alive) : std::weak_ptr<int>();
    const bool windowless = record == nullptr;
    start_call(call_id(webkit_uri_scheme_request_get_uri(request)), std::move(invoke),
               [pending, alive, windowless](const SharedAnswer& answer) {
                   if (!windowless && alive.expired())
                       return;
                   finish_response(pending->request, answer->ok ? 200 : 400,
                                   answer->bytes ? "application/octet-stream" : "application/json",
                                   bytes_of_answer(answer), pending->origin);
               });
}

SharedAnswer make_answer(Reply reply) {
    auto answer = std::make_shared<Answer>();
    answer->ok = reply.ok();
    if (!reply) {
        records::write_json(answer->text, json(reply.error().message));
    } else if (auto* bytes = std::get_if<Bytes>(&*reply)) {
        answer->bytes = true;
        answer->raw = std::move(*bytes);
    } else {
        records::write_json(answer->text, std::get<json>(*reply));
    }
    return answer;
}

void GtkBackend::start_call(const std::string& id, InvokeRequest request, Deliver deliver) {
    CallKey key{request.window_label, id};
    if (!id.empty()) {
        if (auto known = m_calls.find(key); known != m_calls.end()) {
            if (known->second.answer)
                deliver(known->second.answer);
            else
                known->second.waiters.push_back(std::move(deliver));
            return;
        }
        m_calls[key].waiters.push_back(std::move(deliver));
    }
    std::weak_ptr<Backend> self = weak_from_this();
    auto direct = id.empty() ? std::make_shared<Deliver>(std::move(deliver)) : nullptr;
    // An answer given on this thread before dispatch returns is held here and goes out right
    // after it, sparing the response a turn of the main loop; the command's own code is never
    // re-entered.
    struct AtOnce {
        const std::thread::id thread = std::this_thread::get_id();
        bool dispatching = true;
        SharedAnswer answer;
    };
    auto at_once = std::make_shared<AtOnce>();
    const auto hand_on = [self, key = std::move(key), direct](SharedAnswer answer) {
        auto locked = self.lock();
        if (!locked)
            return;
        if (direct) {
            (*direct)(answer);
            return;
        }
        static_cast<GtkBackend*>(locked.get())->complete_call(key, std::move(answer));
    };
    host().dispatch(std::move(request), [self, at_once, hand_on](Reply reply) {
        auto backend = self.lock();
        if (!backend)
            return;
        // Written where the command answered: a large answer's text is not the UI thread's work.
        SharedAnswer answer = make_answer(std::move(reply));
        // Another thread never reads `dispatching`: only the dispatching thread writes it.
        if (std::this_thread::get_id() == at_once->thread && at_once->dispatching) {
            at_once->answer = std::move(answer);
            return;
        }
        backend->post_to_ui(
            [hand_on, answer = std::move(answer)]() mutable { hand_on(std::move(answer)); });
    });
    at_once->dispatching = false;
    if (!at_once->answer)
        return;
    // Whatever already waits in the UI queue (the command's events, other answers) reaches the
    // page first, as it would have with the answer queued behind it.
    if (m_queue->waiting.load() == 0) {
        hand_on(std::move(at_once->answer));
        return;
    }
    post_to_ui(
        [hand_on, answer = std::move(at_once->answer)]() mutable { hand_on(std::move(answer)); });
}

void GtkBackend::complete_call(const CallKey& key, SharedAnswer answer) {
    auto found = m_calls.find(key);
    if (found == m_calls.end())
        return;
    CallState& state = found->second;
    state.answer = std::move(answer);
    auto waiters = std::move(state.waiters);
    for (auto& waiter : waiters)
        waiter(state.answer);
    // Answers stay a while for a fallback resend of the same call, which follows its failed
    // fetch at once; the oldest go first, counted at their written size, and the newest stays.
    m_answered.push_back(key);
    m_answered_bytes += state.answer->size();
    while (m_answered.size() > 256 || (m_answered_bytes > (16u << 20) && m_answered.size() > 1)) {
        auto oldest = m_calls.find(m_answered.front());
        if (oldest != m_calls.end()) {
            m_answered_bytes -= oldest->second.answer->size();
            m_calls.erase(oldest);
        }
        m_answered.pop_front();
    }
}

void GtkBackend::deliver_event(const Event& event) {
    const std::string script = event_script(event);
    for (auto& record : m_windows) {
        if (event.target && *event.target != record->label)
            continue;
        webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

void GtkBackend::deliver_events(const std::deque<Event>& events) {
    if (events.size() == 1)
        return deliver_event(events.front());
    for (auto& record : m_windows) {
        const std::string script = events_script(events, record->label);
        if (script.empty())
            continue;
        webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

}  // namespace velto::fw::gtk_detail
