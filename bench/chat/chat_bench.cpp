// Figures for the chat turn: the native overhead of one agentic-loop iteration against the fake
// backend and an instant in-process tool server, and the cost of one conversation append with
// its trim at steady sizes that double.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chat/conversation.hpp"
#include "chat/log.hpp"
#include "chat/registry.hpp"
#include "chat/service.hpp"
#include "chat/system_prompt.hpp"
#include "chat/tool_definitions.hpp"
#include "fake_backend/fake_backend.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"

namespace {

using namespace velto;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class InstantToolServer final : public chat::ToolServer {
public:
    std::vector<records::Tool> get_tools() override {
        return {records::Tool{.name = "gen_step", .description = "one step", .input_schema = {{"type", "object"}}}};
    }
    Result<json> call_tool(const std::string&, const json&) override { return json{{"ok", true}}; }
};

fakes::Reply chat_reply(bool tool_call) {
    std::vector<std::string> lines;
    if (tool_call) {
        lines.push_back(R"(data: {"tool_calls":[{"id":"c","type":"function","function":{"name":"gen_step","arguments":"{\"n\":1}"}}],"done":false})");
    } else {
        lines.push_back(R"(data: {"content":"done","done":false})");
    }
    lines.push_back(R"(data: {"done":true,"inputTokens":1,"outputTokens":1,"totalTokens":2})");
    fakes::Reply reply;
    reply.body = fakes::stream_body(lines);
    reply.content_type = "text/event-stream";
    // One write with a length: the answer is instant, no small-segment delays on loopback.
    reply.content_length = true;
    return reply;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void loop_overhead(std::uint32_t iterations, int rounds) {
    std::mutex lock;
    std::size_t served = 0;
    fakes::FakeBackend backend;
    backend.script("POST /api/chat", chat_reply(true));
    backend.on_request([&](const fakes::RecordedRequest& request) {
        if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat") return;
        std::lock_guard guard(lock);
        ++served;
        // The last request of each turn gets the final answer.
        backend.script("POST /api/chat", chat_reply(served % iterations != iterations - 1));
    });

    auto app_state = std::make_shared<state::SharedAppState>();
    auto azure_state = std::make_shared<azure::SharedAzureApiState>(
        azure::AzureApiState{azure::AzureApiClient(backend.base_url(), azure::HttpTimeouts{})});
    (void)azure_state->lock()->client.set_auth_token("bench");
    azure_state->lock()->client.set_console(azure::Console{.out = [](std::string_view) {}, .err = [](std::string_view) {}});
    auto server = std::make_shared<InstantToolServer>();

    std::vector<double> overheads;
    for (int round = 0; round < rounds; ++round) {
        {
            auto held = app_state->lock();
            held->conversation = std::make_shared<chat::Conversation>();
            held->tool_registry = std::make_shared<chat::ToolRegistry>();
        }
        {
            std::lock_guard guard(lock);
            served = 0;
            backend.script("POST /api/chat", chat_reply(true));
        }
        chat::ChatService service;
        service.app_state = app_state;
        service.azure_state = azure_state;
        service.tool_server = [server](const state::AppState&) { return server; };
        chat::TurnHost host{.events = azure::Events([](std::string_view, json) {}), .dialogs = nullptr};

        const auto start = Clock::now();
        auto result = chat::run_agentic_loop(service, host, "benchmark", iterations);
        const auto turn = Clock::now() - start;
        if (!result || result->iterations != iterations) {
            std::printf("turn failed: %s\n", result ? "wrong iteration count" : result.error().message.c_str());
            return;
        }

        // The same requests again, sent alone: the time spent waiting on the backend.
        std::deque<chat::ConversationMessage> history;
        {
            auto held = app_state->lock();
            history = held->conversation->messages();
        }
        const std::string prompt = chat::fill_system_prompt("Not connected");
        const auto tools = chat::build_tool_definitions(server.get());
        std::vector<records::ChatRequest> requests;
        // Prefix lengths: [system, user] then +2 per iteration (assistant + tool).
        for (std::uint32_t i = 0; i < iterations; ++i) {
            std::deque<chat::ConversationMessage> prefix(history.begin(), history.begin() + 2 + 2 * i);
            requests.push_back(chat::build_chat_request(prompt, prefix, tools));
        }
        {
            std::lock_guard guard(lock);
            served = 0;
            backend.script("POST /api/chat", chat_reply(true));
        }
        Clock::duration waiting{};
        for (std::uint32_t i = 0; i < iterations; ++i) {
            auto backend_state = azure_state->lock();
            const auto sent = Clock::now();
            auto reply = backend_state->client.send_chat_stream(azure::Events{}, std::move(requests[i]), i + 1);
            waiting += Clock::now() - sent;
            if (!reply) {
                std::printf("replay failed: %s\n", reply.error().message.c_str());
                return;
            }
        }
        const double overhead = (seconds(turn) - seconds(waiting)) / iterations;
        std::printf("loop round %d: %u iterations, turn %.2f ms, backend %.2f ms, native overhead %.1f us/iteration\n",
                    round + 1, iterations, seconds(turn) * 1e3, seconds(waiting) * 1e3, overhead * 1e6);
        overheads.push_back(overhead);
    }
    // The difference of two long waits is noisy; the median of the rounds is the figure.
    std::sort(overheads.begin(), overheads.end());
    std::printf("agentic loop: native overhead %.1f us per iteration (turn minus backend wait, median of %d; "
                "target < 1000 us)\n\n",
                overheads[overheads.size() / 2] * 1e6, rounds);
}

// The loop's own steps of one iteration, timed directly: copy and convert the history, read the
// reply's tool call, store it, run it on the instant tool server, store and report its result.
void loop_steps(std::uint32_t iterations, int rounds) {
    auto app_state = std::make_shared<state::SharedAppState>();
    auto server = std::make_shared<InstantToolServer>();
    chat::ChatService service;
    service.app_state = app_state;
    service.tool_server = [server](const state::AppState&) { return server; };
    chat::TurnHost host{.events = azure::Events([](std::string_view, json) {}), .dialogs = nullptr};
    const records::ToolCall call{.id = "c", .type = "function", .function = {.name = "gen_step", .arguments = R"({"n":1})"}};
    const std::string prompt = chat::fill_system_prompt("Not connected");
    const auto tools = chat::build_tool_definitions(server.get());

    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto held = app_state->lock();
        held->conversation = std::make_shared<chat::Conversation>();
        (void)held->conversation->add_user_message("benchmark");
        std::size_t sink = 0;
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < iterations; ++i) {
            records::ChatRequest request;
            {
                std::lock_guard guard(held->conversation_lock);
                request = chat::build_chat_request(prompt, held->conversation->messages(), tools);
            }
            sink += request.messages.size();
            const auto parsed = chat::parse_tool_call(call);
            {
                std::vector<chat::ConversationToolCall> calls;
                calls.push_back({parsed.id, parsed.name, records::dump_json(parsed.arguments)});
                std::lock_guard guard(held->conversation_lock);
                held->conversation->add_assistant_message("", std::move(calls));
            }
            chat::ToolRunRecord record;
            if (!chat::execute_tool_call(service, *held, host, parsed, record)) {
                std::printf("tool call failed\n");
                return;
            }
        }
        const double per_iteration = seconds(Clock::now() - start) / iterations;
        if (per_iteration < best) best = per_iteration;
        if (sink == 0) std::printf("no messages\n");
    }
    std::printf("agentic loop steps alone: %.1f us per iteration over %u iterations (best of %d)\n\n", best * 1e6,
                iterations, rounds);
}

void append_and_trim(std::size_t size, std::size_t appends) {
    const std::string content(40, 'm');  // (4 + 40 + 10) / 4 = 13 tokens a message
    const std::uint64_t per_message = chat::Conversation::estimate({.role = "user", .content = content});
    chat::Conversation conversation("s", 4 + per_message * size);
    for (std::size_t i = 0; i < size; ++i) (void)conversation.add_user_message(content);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < appends; ++i) (void)conversation.add_user_message(content);
    const auto elapsed = Clock::now() - start;
    std::printf("append + trim at %6zu messages: %.3f us per append (%zu appends, size stays %zu)\n", size,
                seconds(elapsed) * 1e6 / static_cast<double>(appends), appends, conversation.messages().size() - 1);
}

}  // namespace

int main() {
    velto::chat::chat_log("Velto::chat::service").set_level(spdlog::level::off);
    velto::chat::chat_log("Velto::chat::tool_policy").set_level(spdlog::level::off);
    loop_overhead(100, 7);
    loop_steps(100, 20);
    for (std::size_t size : {10000U, 20000U, 40000U, 80000U}) append_and_trim(size, 200000);
    return 0;
}
