/*
 * Runs a whole chat turn inside a test and keeps what went in and came out. A test derives from
 * ChatFixture, queues model replies with script_chat, calls turn, then reads the backend's
 * requests, the stored conversation, the dialogs shown and the events logged. The free functions
 * build the replies, from single stream chunks up to complete answers and tool requests. The
 * replies advance from the backend's request observer, which shares the script lock, the reply
 * list and the served counter with script_chat, so the script has to be set before the turn
 * starts.
 */
#pragma once
// A chat turn against real parts: the fake backend on loopback (scripted chat streams, one per
// request in order), the real backend client, an in-process tool server, scripted dialogs and
// a recorder of the events the turn emits.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/azure_api/client.hpp"
#include "chat/conversation.hpp"
#include "chat/registry.hpp"
#include "chat/service.hpp"
#include "fake_backend/fake_backend.hpp"
#include "fake_tool_server.hpp"
#include "framework/dialog_service.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"

namespace velto::chat::testing {

using nlohmann::json;

// Event streams are framed by newlines, so the JSON must stay on one line; line breaks inside
// strings come out escaped.
inline std::string data_line(const json& chunk) {
    return "data: " + records::dump_json(chunk);
}

// Puts each chunk on a data line of its own, in the given order. No closing chunk is added here,
// so a test can also script a stream that stops without one.
inline fakes::Reply stream(const std::vector<json>& chunks) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks)
        lines.push_back(data_line(chunk));
    fakes::Reply reply;
    reply.body = fakes::stream_body(lines);
    reply.content_type = "text/event-stream";
    // A live stream has no length known up front.
    reply.content_length = false;
    return reply;
}

// The total is passed in, not summed from the other two, so a test can tell which figure the code
// under test reads.
inline json closing_chunk(std::int32_t input, std::int32_t output, std::int32_t total) {
    return {
        {"done", true}, {"inputTokens", input}, {"outputTokens", output}, {"totalTokens", total}};
}

// Two chunks: the whole text with done false, then the closing chunk with the token figures.
inline fakes::Reply answer(const std::string& text, std::int32_t input = 10,
                           std::int32_t output = 5, std::int32_t total = 15) {
    return stream({{{"content", text}, {"done", false}}, closing_chunk(input, output, total)});
}

struct CallSpec {
    std::string id;
    std::string name;
    // Goes into the chunk as a string, not as nested JSON, so malformed arguments can be scripted
    // too.
    std::string arguments;  // the model's text
};

// Puts all the calls into one chunk, after the text if there is any and before the closing chunk.
// With empty text no content chunk is sent at all, so two calls without text make two chunks, not
// three.
inline fakes::Reply asks_for(const std::vector<CallSpec>& calls, const std::string& text = "",
                             std::int32_t input = 10, std::int32_t output = 5,
                             std::int32_t total = 15) {
    json list = json::array();
    for (const auto& call : calls)
        list.push_back({{"id", call.id},
                        {"type", "function"},
                        {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    std::vector<json> chunks;
    if (!text.empty())
        chunks.push_back({{"content", text}, {"done", false}});
    chunks.push_back({{"tool_calls", list}, {"done", false}});
    chunks.push_back(closing_chunk(input, output, total));
    return stream(chunks);
}

// The body is sent as given and never parsed, so it can be broken JSON or an error text under a
// failing status.
inline fakes::Reply json_reply(std::string body, int status = 200) {
    fakes::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Answers are used up in the order they were queued, whatever kind of dialog asks. The lock lets
// the test thread queue and read while the turn opens dialogs from another thread.
class ScriptedDialogs final : public fw::Dialogs {
public:
    struct Shown {
        std::string kind;  // "file", "files", "folder", "save"
        fw::FileDialogOptions options;
    };

    // The next dialog's answer: no path cancels it; several answer a multiple pick.
    void answer(std::vector<std::string> paths) {
        std::lock_guard guard(m_lock);
        m_answers.push_back(std::move(paths));
    }
    std::vector<Shown> shown() const {
        std::lock_guard guard(m_lock);
        return m_shown;
    }

    std::optional<std::string> pick_file(const fw::FileDialogOptions& options,
                                         const fw::Window*) override {
        // A single pick takes the first path of its answer and drops the others: {"a", "b"} gives
        // "a" here, but both in pick_files.
        return first(next("file", options));
    }
    std::optional<std::vector<std::string>> pick_files(const fw::FileDialogOptions& options,
                                                       const fw::Window*) override {
        return next("files", options);
    }
    std::optional<std::string> pick_folder(const fw::FileDialogOptions& options,
                                           const fw::Window*) override {
        return first(next("folder", options));
    }
    std::optional<std::string> save_file(const fw::FileDialogOptions& options,
                                         const fw::Window*) override {
        return first(next("save", options));
    }
    // Message boxes are answered with false; they are not recorded and use up no queued answer.
    bool message(const fw::MessageDialogOptions&, const fw::Window*) override { return false; }

private:
    // front() needs a non-empty list, which next guarantees by turning an empty answer into
    // nullopt.
    static std::optional<std::string> first(std::optional<std::vector<std::string>> paths) {
        if (!paths)
            return std::nullopt;
        return paths->front();
    }
    std::optional<std::vector<std::string>> next(std::string kind,
                                                 const fw::FileDialogOptions& options) {
        std::lock_guard guard(m_lock);
        // Recorded before the answer is looked up, so cancelled dialogs show up in shown() as
        // well.
        m_shown.push_back({std::move(kind), options});
        // A dialog nobody scripted acts like a cancelled one instead of blocking the test.
        if (m_answers.empty())
            return std::nullopt;
        auto paths = std::move(m_answers.front());
        m_answers.pop_front();
        if (paths.empty())
            return std::nullopt;
        return paths;
    }

    mutable std::mutex m_lock;
    std::deque<std::vector<std::string>> m_answers;
    std::vector<Shown> m_shown;
};

class EventLog {
public:
    // The returned sink holds a pointer to this log, so the log must outlive every turn that uses
    // it.
    azure::Events events() {
        return azure::Events([this](std::string_view name, json payload) {
            std::lock_guard guard(m_lock);
            m_events.emplace_back(std::string(name), std::move(payload));
        });
    }
    // The payloads of "chat-stream", in order.
    std::vector<json> chat_stream() const {
        std::lock_guard guard(m_lock);
        std::vector<json> out;
        for (const auto& [name, payload] : m_events)
            if (name == "chat-stream")
                out.push_back(payload);
        return out;
    }
    std::size_t count(std::string_view name) const {
        std::lock_guard guard(m_lock);
        std::size_t n = 0;
        for (const auto& event : m_events)
            n += event.first == name ? 1U : 0U;
        return n;
    }
    std::vector<std::string> chat_stream_types() const {
        std::vector<std::string> out;
        // Works on the copy from chat_stream(), which takes the lock itself; locking here too
        // would deadlock, as std::mutex is not recursive. A payload without a "type" string throws
        // and so fails the test.
        for (const auto& payload : chat_stream())
            out.push_back(payload.at("type").get<std::string>());
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, json>> m_events;
};

class ChatFixture : public ::testing::Test {
protected:
    ChatFixture() {
        {
            // The inner block releases the state lock before the rest of the setup runs.
            auto held = app_state->lock();
            held->conversation = std::make_shared<Conversation>();
            held->tool_registry = std::make_shared<ToolRegistry>();
        }
        // Each chat request installs the reply for the one after it. With three replies,
        // script_chat installs number 0, the first request number 1, the second number 2; later
        // requests install nothing, so number 2 stays. Requests to other routes do not advance the
        // script.
        backend.on_request([this](const fakes::RecordedRequest& request) {
            if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat")
                return;
            std::lock_guard guard(m_script_lock);
            ++m_served;
            if (m_served < m_replies.size())
                backend.script("POST /api/chat", m_replies[m_served]);
        });
        EXPECT_TRUE((*azure_state).lock()->client.set_auth_token("test-token"));
    }

    // The chat replies in request order; the last one repeats.
    void script_chat(std::vector<fakes::Reply> replies) {
        // Held over both the list and the backend's script, so a request arriving meanwhile cannot
        // see a new list with an old counter. The list needs at least one reply, because front()
        // is read.
        std::lock_guard guard(m_script_lock);
        m_replies = std::move(replies);
        m_served = 0;
        backend.script("POST /api/chat", m_replies.front());
    }

    // Each service is new but shares the fixture's state, so successive turns in one test continue
    // the same conversation. It captures this and must not outlive the fixture.
    ChatService service(std::string user = "tester") {
        ChatService result;
        result.user_id = std::move(user);
        result.app_state = app_state;
        result.azure_state = azure_state;
        // Reads connected at each lookup, so a test can drop or restore the tool server after the
        // service was built.
        result.tool_server = [this](const state::AppState&) -> std::shared_ptr<ToolServer> {
            return connected ? tool_server : nullptr;
        };
        return result;
    }

    TurnHost host() { return TurnHost{.events = event_log.events(), .dialogs = &dialogs}; }

    Result<ChatTurnResult> turn(const std::string& message,
                                std::uint32_t max_iterations = default_max_iterations) {
        return run_agentic_loop(service(), host(), message, max_iterations);
    }

    std::vector<fakes::RecordedRequest> requests_to(const std::string& route) const {
        std::vector<fakes::RecordedRequest> out;
        for (auto& request : backend.requests())
            if (fakes::FakeBackend::route_of(request.method, request.path) == route)
                out.push_back(request);
        return out;
    }
    std::vector<json> chat_bodies() const {
        std::vector<json> out;
        for (const auto& request : requests_to("POST /api/chat")) {
            auto body = records::parse_json(request.body);
            // An unreadable body fails the test but still adds a null entry, so the indexes keep
            // matching the requests.
            EXPECT_TRUE(body) << request.body;
            out.push_back(body ? *body : json());
        }
        return out;
    }
    // Takes the state lock first and the conversation lock second; the copy is finished before
    // either is released.
    std::deque<ConversationMessage> stored() {
        auto held = app_state->lock();
        std::lock_guard guard(held->conversation_lock);
        return held->conversation->messages();
    }

    // Members that the backend's observer reads come before the backend, so they outlive it.
    std::mutex m_script_lock;
    std::vector<fakes::Reply> m_replies;
    std::size_t m_served = 0;

    fakes::FakeBackend backend;
    std::shared_ptr<state::SharedAppState> app_state = std::make_shared<state::SharedAppState>();
    // Has to stay below backend: its initializer reads the base URL, and members are initialized
    // in declaration order.
    std::shared_ptr<azure::SharedAzureApiState> azure_state =
        std::make_shared<azure::SharedAzureApiState>(
            azure::AzureApiState{azure::AzureApiClient(backend.base_url(), azure::HttpTimeouts{})});
    std::shared_ptr<FakeToolServer> tool_server = std::make_shared<FakeToolServer>();
    bool connected = true;
    ScriptedDialogs dialogs;
    EventLog event_log;
};

}  // namespace velto::chat::testing
