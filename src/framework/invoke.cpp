// GCC 12 at -O2 with sanitizers reports a false maybe-uninitialized warning in std::variant's
// move of a Payload.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "framework/invoke.hpp"

#include <exception>
#include <functional>

#include "framework/command.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "records/json.hpp"

namespace velto::fw {

Result<json> parse_call(std::string_view text) {
    return records::parse_json_bounded(text, max_call_values);
}

Result<json> parse_call_owned(std::string text) {
    return records::parse_json_owned_bounded(std::move(text), max_call_values);
}

namespace detail {

AnswerChannel::AnswerChannel(std::string command, Responder responder)
    : m_command(std::move(command)), m_responder(std::move(responder)) {}

AnswerChannel::~AnswerChannel() {
    if (!m_answered.load())
        answer(fail("Command " + m_command + " ended without an answer"));
}

bool AnswerChannel::answer(Reply reply) {
    if (m_answered.exchange(true))
        return false;
    if (!m_responder)
        return true;
    // A responder that throws has delivered nothing (writing a large answer's text may run out
    // of memory): the call then gets the error in its place, small enough to go through.
    std::optional<std::string> failure = deliver(std::move(reply));
    if (failure) {
        framework_log().error("answering {} failed{}", m_command, *failure);
        failure = deliver(fail("command " + m_command + " failed" + *failure));
        if (failure)
            framework_log().error("answering {} with its error failed{}", m_command, *failure);
    }
    m_responder = nullptr;
    return true;
}

std::optional<std::string> AnswerChannel::deliver(Reply reply) {
    try {
        m_responder(std::move(reply));
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(": ") + error.what();
    } catch (...) {
        return std::string();
    }
}

bool AnswerChannel::answered() const {
    return m_answered.load();
}

}  // namespace detail

Invocation::Invocation(InvokeRequest request, Responder responder, std::optional<AppHandle> app)
    : m_request(std::move(request)),
      m_app(std::move(app)),
      m_channel(std::make_shared<detail::AnswerChannel>(m_request.command, std::move(responder))) {}

Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&&) noexcept = default;
// The channel answers for an unanswered call when its last holder lets go.
Invocation::~Invocation() = default;

std::optional<Window> Invocation::window() const {
    if (!m_app || m_request.window_label.empty())
        return std::nullopt;
    return Window(core_of(*m_app), m_request.window_label);
}

bool Invocation::answer(Reply reply) {
    return m_channel && m_channel->answer(std::move(reply));
}
bool Invocation::resolve(json value) {
    return answer(Payload(std::move(value)));
}
bool Invocation::resolve_bytes(Bytes bytes) {
    return answer(Payload(std::move(bytes)));
}
bool Invocation::reject(std::string message) {
    return answer(fail(std::move(message)));
}
bool Invocation::answered() const {
    return !m_channel || m_channel->answered();
}

namespace {

void run_holding(Runs runs, Invocation&& invocation, Handler body, HeldState held) {
    auto run = [body = std::move(body)](Invocation& call_of, HeldState held_state) {
        if (!call_of.app()) {
            call_of.reject("command " + call_of.command() + " reached no application");
            return;
        }
        try {
            Call call(call_of.command(), call_of.payload(), *call_of.app(), call_of.window(),
                      std::move(held_state), &call_of.headers());
            Reply reply = body(call);
            call.release_held();  // the next holder may go on while this answer travels
            call_of.answer(std::move(reply));
        } catch (const std::exception& error) {
            call_of.reject("command " + call_of.command() + " failed: " + error.what());
        } catch (...) {
            call_of.reject("command " + call_of.command() + " failed");
        }
    };
    if (runs == Runs::at_once) {
        run(invocation, std::move(held));
        return;
    }
    // A task that holds its state starts at once: the tasks queued behind the cap may be the
    // very ones waiting for that lock.
    const bool holding = static_cast<bool>(held.guard);
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    auto state = std::make_shared<HeldState>(std::move(held));
    auto task = [owned, state, run = std::move(run)] { run(*owned, std::move(*state)); };
    if (holding)
        spawn_now(std::move(task));
    else
        spawn(std::move(task));
}

}  // namespace

void run_command(const Command& command, Invocation&& invocation) {
    if (!command.holds || !invocation.app()) {
        run_holding(command.runs, std::move(invocation), command.handler, {});
        return;
    }
    // Granted on the thread that hands the lock over: the handler itself runs as a task.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    const AppHandle app = *owned->app();
    command.holds(app, [owned, handler = command.handler](HeldState held) {
        run_holding(Runs::task, std::move(*owned), handler, std::move(held));
    });
}

}  // namespace velto::fw
