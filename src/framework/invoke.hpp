#pragma once
// One call from a page: the command name, its payload, who called (window, webview, origin)
// and the answer channel. The channel answers the page exactly once: by the handler, or by the
// framework when the handler throws, or when the invocation is dropped unanswered.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/payload.hpp"
#include "records/result.hpp"

namespace velto::fw {

struct Command;
class Call;

// What a back end receives from a page before the framework looks at it.
struct InvokeRequest {
    std::string command;
    Payload payload = json::object();
    std::string window_label;   // empty when the caller is not a window's webview
    std::string webview_label;  // normally the window's label
    std::string origin;         // the calling content's origin, e.g. "app://localhost"
    Headers headers{};
};

// The most values (every null, boolean, number, string, array and object once) one call's JSON
// text may hold. Each becomes a node of the call's tree, some tens of bytes for a value of two
// (`0,`), so a text of tiny values costs many times its size before any command sees it. Four
// times the bounds of a table's cells and a chart's values (file_operations), twice what the
// largest table within its bound takes (a million rows of one cell: two million values).
inline constexpr std::size_t max_call_values = 4'000'000;

// A call's JSON text as its tree, the one way a back end reads one: past max_call_values it is
// refused ("more than 4000000 values at line {} column {}") before any of the tree is built.
Result<json> parse_call(std::string_view text);
// The same, consuming the text: its one large string becomes the tree's own.
Result<json> parse_call_owned(std::string text);

// Success carries a JSON value or bytes; failure carries the error text the page receives.
using Reply = Result<Payload>;
// Called once per invocation, on any thread. A back end that must finish the request on its
// UI thread posts from here.
using Responder = std::function<void(Reply)>;

namespace detail {
class AnswerChannel;
}

class Invocation {
public:
    Invocation(InvokeRequest request, Responder responder, std::optional<AppHandle> app = {});
    Invocation(Invocation&&) noexcept;
    Invocation& operator=(Invocation&&) noexcept;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    // An unanswered invocation answers "Command {name} ended without an answer".
    ~Invocation();

    const std::string& command() const { return m_request.command; }
    const Payload& payload() const { return m_request.payload; }
    // The same for the handler's Call, which may take an argument out of it.
    Payload& payload() { return m_request.payload; }
    const std::string& window_label() const { return m_request.window_label; }
    const std::string& webview_label() const { return m_request.webview_label; }
    const std::string& origin() const { return m_request.origin; }
    const Headers& headers() const { return m_request.headers; }

    // The application this call reached; absent only for invocations built outside a running
    // application (tests of the channel itself).
    const std::optional<AppHandle>& app() const { return m_app; }
    // The calling window, when the caller is a window's webview.
    std::optional<Window> window() const;

    // Each answers once; a second answer is ignored and answers false.
    bool resolve(json value);
    bool resolve_bytes(Bytes bytes);
    bool reject(std::string message);
    bool answer(Reply reply);
    bool answered() const;

    // The channel shared by this invocation; the framework keeps one while a handler runs so
    // that it can still answer after the handler dropped the invocation. Internal.
    std::shared_ptr<detail::AnswerChannel> channel() const { return m_channel; }

private:
    InvokeRequest m_request;
    std::optional<AppHandle> m_app;
    std::shared_ptr<detail::AnswerChannel> m_channel;
};

namespace detail {
// Answers at most once; when the last holder lets go unanswered it answers `m_drop_text`.
class AnswerChannel {
public:
    AnswerChannel(std::string command, Responder responder);
    ~AnswerChannel();
    AnswerChannel(const AnswerChannel&) = delete;
    AnswerChannel& operator=(const AnswerChannel&) = delete;

    // Delivers the reply; when the responder throws, delivers "command {name} failed: {what}"
    // ("command {name} failed" for what is no exception) instead.
    bool answer(Reply reply);
    bool answered() const;

private:
    // Runs the responder once: nothing, or what it threw as ": {what}" ("" for no exception).
    std::optional<std::string> deliver(Reply reply);

    std::string m_command;
    Responder m_responder;
    std::atomic<bool> m_answered{false};
};
}  // namespace detail

// Runs one command for an invocation: at once on the calling thread, or as a task
// (`fw::spawn`), as the command's `runs` says, after its held state's lock when it names one.
// Reads the arguments inside the handler, answers the handler's result; an exception thrown by
// the handler answers "command {name} failed: {what}".
void run_command(const Command& command, Invocation&& invocation);

}  // namespace velto::fw
