// Figures for the chat turn: the agentic loop's own steps against the fake backend and an instant
// in-process tool server, each timed directly (inside a real turn, between the moments the tool
// server and the backend see; and the same steps run alone), and the cost of one conversation
// append with its trim at steady sizes that double. No figure is a difference of two long
// waits, which is noise of the size of the figure itself.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

// Answers at once and notes when each call came.
class InstantToolServer final : public chat::ToolServer {
public:
    // The one tool offered has the name that chat_reply calls, so the call finds its tool.
    std::vector<records::Tool> get_tools() override {
        return {records::Tool{
            .name = "gen_step", .description = "one step", .input_schema = {{"type", "object"}}}};
    }
    // The arguments are ignored and the result is constant, so almost nothing but the lock and the
    // clock adds to the measured time.
    Result<json> call_tool(const std::string&, const json&) override {
        std::lock_guard guard(m_lock);
        m_calls.push_back(Clock::now());
        return json{{"ok", true}};
    }
    // Hands over the times and leaves an empty list in one locked step, so a round sees only its
    // own calls.
    std::vector<Clock::time_point> take_calls() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_calls, {});
    }

private:
    std::mutex m_lock;
    std::vector<Clock::time_point> m_calls;
};

// Takes a copy, so the caller's order survives the sort. An even count gives the upper of the two
// middle values: {1, 2, 3, 4} gives 3. An empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds a two-line stream: either a call of gen_step, which makes the loop go on for another
// iteration, or a plain text answer, which ends the turn. The closing line with the token counts
// follows in both cases.
fakes::Reply chat_reply(bool tool_call) {
    std::vector<std::string> lines;
    if (tool_call) {
        lines.push_back(
            R"(data: {"tool_calls":[{"id":"c","type":"function","function":{"name":"gen_step","arguments":"{\"n\":1}"}}],"done":false})");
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

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Each round runs one whole turn, pairs the times noted by the backend and by the tool server,
// then sends the same requests again without the loop to learn what a bare round trip costs. The
// first failure returns at once, without the final summary.
void loop_overhead(std::uint32_t iterations, int rounds) {
    // lock, served and arrivals are declared before the backend because its request hook refers to
    // them: locals are destroyed in reverse order, so they outlive it.
    std::mutex lock;
    std::size_t served = 0;
    std::vector<Clock::time_point> arrivals;  // when each chat request had reached the backend
    fakes::FakeBackend backend;
    backend.script("POST /api/chat", chat_reply(true));
    backend.on_request([&](const fakes::RecordedRequest& request) {
        if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat")
            return;
        std::lock_guard guard(lock);
        arrivals.push_back(Clock::now());
        // The reply set here is meant for the request after this one. With 100 iterations the
        // final answer is set when served reaches 99 and goes to request 100; the check of the
        // iteration count below fails if it lands anywhere else.
        ++served;
        // The last request of each turn gets the final answer.
        backend.script("POST /api/chat", chat_reply(served % iterations != iterations - 1));
    });

    auto app_state = std::make_shared<state::SharedAppState>();
    auto azure_state = std::make_shared<azure::SharedAzureApiState>(
        azure::AzureApiState{azure::AzureApiClient(backend.base_url(), azure::HttpTimeouts{})});
    (void)azure_state->lock()->client.set_auth_token("bench");
    azure_state->lock()->client.set_console(
        azure::Console{.out = [](std::string_view) {}, .err = [](std::string_view) {}});
    auto server = std::make_shared<InstantToolServer>();

    std::vector<double> after_tool_rounds, before_tool_rounds, backend_rounds;
    for (int round = 0; round < rounds; ++round) {
        {
            // A fresh conversation and registry make each round start from the same short history,
            // so the rounds can be compared. The state is locked only for this exchange.
            auto held = app_state->lock();
            held->conversation = std::make_shared<chat::Conversation>();
            held->tool_registry = std::make_shared<chat::ToolRegistry>();
        }
        {
            // The hook picks the reply from served, so the count must start at 0 with each turn.
            // The replay of the round before has also moved it and added to arrivals.
            std::lock_guard guard(lock);
            served = 0;
            arrivals.clear();
            backend.script("POST /api/chat", chat_reply(true));
        }
        (void)server->take_calls();
        chat::ChatService service;
        service.app_state = app_state;
        service.azure_state = azure_state;
        // Gives the same server whatever the state holds, so the tool calls of the turn land in
        // the list read below.
        service.tool_server = [server](const state::AppState&) { return server; };
        chat::TurnHost host{.events = azure::Events([](std::string_view, json) {}),
                            .dialogs = nullptr};

        // A turn that stops early or late would pair the wrong times, so anything but the exact
        // iteration count ends the benchmark.
        auto result = chat::run_agentic_loop(service, host, "benchmark", iterations);
        if (!result || result->iterations != iterations) {
            std::printf("turn failed: %s\n",
                        result ? "wrong iteration count" : result.error().message.c_str());
            return;
        }
        // Iteration i: its request reached the backend (arrival i), its tool ran (call i), the
        // next request reached the backend (arrival i + 1).
        const auto calls = server->take_calls();
        std::vector<Clock::time_point> seen;
        {
            std::lock_guard guard(lock);
            seen = arrivals;
        }
        // The last iteration gets a text answer and runs no tool, so 100 iterations leave 99 calls
        // and 100 arrivals. This check also keeps seen[i + 1] in range below.
        if (calls.size() + 1 != iterations || seen.size() != iterations) {
            std::printf("turn left %zu tool calls and %zu requests for %u iterations\n",
                        calls.size(), seen.size(), iterations);
            return;
        }
        std::vector<double> after_tool, before_tool;
        // With request 0 seen at 0 us, its tool call at 500 us and request 1 seen at 900 us,
        // before is 500 us and after is 400 us. Together the two cover the turn without a gap from
        // the first arrival to the last.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            before_tool.push_back(seconds(calls[i] - seen[i]));
            after_tool.push_back(seconds(seen[i + 1] - calls[i]));
        }

        // The same requests again, sent alone: the time spent waiting on the backend.
        std::deque<chat::ConversationMessage> history;
        {
            // The finished turn's messages are copied under the lock, and the requests are then
            // built from the copy.
            auto held = app_state->lock();
            history = held->conversation->messages();
        }
        const std::string prompt = chat::fill_system_prompt("Not connected");
        const auto tools = chat::build_tool_definitions(server.get());
        // The requests are all built before the replay, so the cost of building them stays out of
        // the round-trip times.
        std::vector<records::ChatRequest> requests;
        // Prefix lengths: [system, user] then +2 per iteration (assistant + tool).
        for (std::uint32_t i = 0; i < iterations; ++i) {
            // Iteration 0 takes 2 messages and iteration 99 takes 200. The end iterator is not
            // checked, so the history must still hold every message of the turn: a conversation
            // that trimmed itself during the turn would break this.
            std::deque<chat::ConversationMessage> prefix(history.begin(),
                                                         history.begin() + 2 + 2 * i);
            requests.push_back(chat::build_chat_request(prompt, prefix, tools));
        }
        {
            // The hook counts the replayed requests as well, so it starts again from 0 and answers
            // them in the same order as in the turn. The arrivals it adds do no harm, since seen
            // is already a copy.
            std::lock_guard guard(lock);
            served = 0;
            backend.script("POST /api/chat", chat_reply(true));
        }
        std::vector<double> backend_times;
        for (std::uint32_t i = 0; i < iterations; ++i) {
            // The lock is taken before the clock is read, so waiting for it does not count as
            // backend time.
            auto backend_state = azure_state->lock();
            const auto sent = Clock::now();
            // The request is moved out, which is fine because each one is sent once.
            auto reply = backend_state->client.send_chat_stream(azure::Events{},
                                                                std::move(requests[i]), i + 1);
            backend_times.push_back(seconds(Clock::now() - sent));
            if (!reply) {
                std::printf("replay failed: %s\n", reply.error().message.c_str());
                return;
            }
        }
        // A median is taken within the round and later another over the rounds, so one slow
        // iteration or one slow round hardly moves the result.
        after_tool_rounds.push_back(median(after_tool));
        before_tool_rounds.push_back(median(before_tool));
        backend_rounds.push_back(median(backend_times));
        std::printf(
            "loop round %d: %u iterations; medians: tool result -> next request at the backend "
            "%.1f us, "
            "request at the backend -> tool call %.1f us, one backend round trip alone %.1f us\n",
            round + 1, iterations, after_tool_rounds.back() * 1e6, before_tool_rounds.back() * 1e6,
            backend_rounds.back() * 1e6);
    }
    std::printf(
        "agentic loop in a real turn (median of %d rounds; target < 1000 us per iteration):\n"
        "  after the tool call: store its result, build the next request, send it:  %.1f us\n"
        "  before it: backend answer and stream read, parse, store, policy check:   %.1f us\n"
        "  (one backend round trip alone, for scale:                               %.1f us)\n\n",
        rounds, median(after_tool_rounds) * 1e6, median(before_tool_rounds) * 1e6,
        median(backend_rounds) * 1e6);
}

// The loop's own steps of one iteration, timed directly: copy and convert the history, read the
// reply's tool call, store it, run it on the instant tool server, store and report its result.
void loop_steps(std::uint32_t iterations, int rounds) {
    // No backend and no azure_state are needed here: the tool call is a fixed value, and nothing
    // is sent.
    auto app_state = std::make_shared<state::SharedAppState>();
    auto server = std::make_shared<InstantToolServer>();
    chat::ChatService service;
    service.app_state = app_state;
    service.tool_server = [server](const state::AppState&) { return server; };
    chat::TurnHost host{.events = azure::Events([](std::string_view, json) {}), .dialogs = nullptr};
    // The arguments are JSON text inside a string, as a reply carries them, so parse_tool_call has
    // real parsing to do in each iteration.
    const records::ToolCall call{
        .id = "c", .type = "function", .function = {.name = "gen_step", .arguments = R"({"n":1})"}};
    const std::string prompt = chat::fill_system_prompt("Not connected");
    const auto tools = chat::build_tool_definitions(server.get());

    // Starts far above any real time in seconds, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // The state stays locked for the whole round, because execute_tool_call is given the state
        // itself through *held.
        auto held = app_state->lock();
        held->conversation = std::make_shared<chat::Conversation>();
        (void)held->conversation->add_user_message("benchmark");
        // Adds up the sizes of the built requests, which gives the copies a visible use, so the
        // compiler has less freedom to drop them.
        std::size_t sink = 0;
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < iterations; ++i) {
            records::ChatRequest request;
            {
                // The guard covers just the copying of the history. It is released before the
                // parsing, and the one below before the tool runs, so conversation_lock is not
                // held across execute_tool_call.
                std::lock_guard guard(held->conversation_lock);
                // The history grows with each iteration, so this copy costs more towards the end
                // of a round; the printed figure is an average over that growth and depends on the
                // number of iterations.
                request = chat::build_chat_request(prompt, held->conversation->messages(), tools);
            }
            sink += request.messages.size();
            const auto parsed = chat::parse_tool_call(call);
            {
                // The parsed arguments are turned back into text for the stored message, so the
                // measured step includes one parse and one dump.
                std::vector<chat::ConversationToolCall> calls;
                calls.push_back({parsed.id, parsed.name, records::dump_json(parsed.arguments)});
                std::lock_guard guard(held->conversation_lock);
                held->conversation->add_assistant_message("", std::move(calls));
            }
            chat::ToolRunRecord record;
            // A failed tool call leaves the function without a figure, since a round cut short
            // would look faster than it is.
            if (!chat::execute_tool_call(service, *held, host, parsed, record)) {
                std::printf("tool call failed\n");
                return;
            }
        }
        // The round's time is averaged over its iterations, and the lowest average is kept: other
        // work on the machine can only add time.
        const double per_iteration = seconds(Clock::now() - start) / iterations;
        if (per_iteration < best)
            best = per_iteration;
        if (sink == 0)
            std::printf("no messages\n");
    }
    std::printf(
        "agentic loop steps alone: %.1f us per iteration over %u iterations (best of %d)\n\n",
        best * 1e6, iterations, rounds);
}

// Measures an append at a steady size: the token limit is set so that size messages just fit, and
// each further append has to push an old one out.
void append_and_trim(std::size_t size, std::size_t appends) {
    const std::string content(40, 'm');  // (4 + 40 + 10) / 4 = 13 tokens a message
    const std::uint64_t per_message =
        chat::Conversation::estimate({.role = "user", .content = content});
    // For 10,000 messages the limit is 4 + 13 * 10,000 = 130,004 tokens. The 4 is the room for the
    // system message "s": by the formula above, (6 + 1 + 10) / 4 = 4.
    chat::Conversation conversation("s", 4 + per_message * size);
    // Fills the conversation up to its limit before the clock starts, so the timed appends all
    // meet a full one.
    for (std::size_t i = 0; i < size; ++i)
        (void)conversation.add_user_message(content);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < appends; ++i)
        (void)conversation.add_user_message(content);
    const auto elapsed = Clock::now() - start;
    // The size after the run leaves out the system message; it should equal the first number,
    // which shows that the trimming kept up with the appends.
    std::printf(
        "append + trim at %6zu messages: %.3f us per append (%zu appends, size stays %zu)\n", size,
        seconds(elapsed) * 1e6 / static_cast<double>(appends), appends,
        conversation.messages().size() - 1);
}

}  // namespace

int main() {
    // Both loggers are silenced before anything is timed, as writing log lines would count as time
    // of the loop.
    velto::chat::chat_log("Velto::chat::service").set_level(spdlog::level::off);
    velto::chat::chat_log("Velto::chat::tool_policy").set_level(spdlog::level::off);
    loop_overhead(100, 7);
    loop_steps(100, 20);
    // The sizes double, so a cost per append that stays level means the trim does not walk the
    // history, while one that doubles means it does. The 200,000 appends replace even the largest
    // history 2.5 times.
    for (std::size_t size : {10000U, 20000U, 40000U, 80000U})
        append_and_trim(size, 200000);
    return 0;
}
