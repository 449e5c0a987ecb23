// GCC 12 reports a false maybe-uninitialized warning in the clean-up path of the case tables,
// inside the std::function of each entry's handler.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "framework/invoke.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/command.hpp"
#include "framework/runtime.hpp"
#include "support.hpp"
#include "tests/support/test_env.hpp"

namespace velto::fw {
namespace {

// Collects every answer a channel gives.
struct Answers {
    // Taken by both the responder and count(), so an answer that arrives on another thread cannot
    // race the vector's growth. The tests index replies without it, but only after the invocation
    // has been destroyed.
    std::mutex mutex;
    std::vector<Reply> replies;
    // The callable keeps a plain pointer to this object, so the Answers must outlive each
    // invocation that holds it. The tests therefore declare it outside the block in which the
    // invocation lives.
    Responder responder() {
        return [this](Reply reply) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
};

// Fills in a well-formed call from the main window with an empty argument object. A test that
// needs other arguments or another window overwrites those fields before handing the request on.
InvokeRequest request(std::string command) {
    return InvokeRequest{.command = std::move(command),
                         .payload = json::object(),
                         .window_label = "main",
                         .webview_label = "main",
                         .origin = std::string(content_origin)};
}

TEST(FrameworkInvocation, AnsweredExactlyOnce) {
    struct Case {
        const char* what;
        std::function<void(Invocation&)> act;
        // Whether the answer that must be kept, the first one, is a success. The later attempt in
        // each case would give the opposite result or a different value.
        bool first_ok;
    } cases[] = {
        {"resolve then reject",
         [](Invocation& i) {
             // The returned flag tells whether this call delivered the answer, so the first
             // attempt expects true and the second false.
             EXPECT_TRUE(i.resolve(1));
             EXPECT_FALSE(i.reject("late"));
         },
         true},
        {"reject then resolve",
         [](Invocation& i) {
             EXPECT_TRUE(i.reject("no"));
             EXPECT_FALSE(i.resolve(2));
         },
         false},
        {"bytes then json",
         [](Invocation& i) {
             // Raw bytes use up the single answer just as JSON does, so the JSON attempt that
             // follows must be refused.
             EXPECT_TRUE(i.resolve_bytes({1}));
             EXPECT_FALSE(i.resolve(3));
         },
         true},
    };
    for (const auto& c : cases) {
        Answers answers;
        {
            // The inner block destroys the invocation before the answers are counted. An extra
            // answer sent by the destructor would therefore show up as a count of 2.
            Invocation invocation(request("x"), answers.responder());
            c.act(invocation);
            EXPECT_TRUE(invocation.answered());
        }
        // Has to be an ASSERT: with no answer at all, replies[0] on the next line would read past
        // the end of an empty vector.
        ASSERT_EQ(answers.count(), 1u) << c.what;
        EXPECT_EQ(answers.replies[0].ok(), c.first_ok) << c.what;
    }
}

TEST(FrameworkInvocation, DroppedUnansweredStillAnswers) {
    Answers answers;
    {
        Invocation invocation(request("forgotten"), answers.responder());
        // Locals die in reverse order, so `moved` goes first and sends the fallback answer, then
        // the emptied `invocation` must add nothing. Had the move left both able to answer, the
        // count would be 2.
        Invocation moved = std::move(invocation);  // the moved-from one must not answer
    }
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(test::error_text(answers.replies[0]), "Command forgotten ended without an answer");
}

// Throws instead of returning a failure. It is run both at once and as a task, because the
// exception has to become a reply on either path.
Result<json> throwing_handler(Call&) {
    throw std::runtime_error("boom");
}
Result<json> echo_handler(Call& call) {
    auto text = call.args().read<std::string>("text");
    // The read error is passed on as it is, so the text that the "argument failure" case expects
    // comes from the argument reader and not from this handler.
    if (!text)
        return std::move(text).error();
    return json(*text);
}
Result<json> failing_handler(Call&) {
    return fail("Failed to do it: disk full");
}

struct TestState {
    int value = 7;
};
// Never handed to manage(), which is what makes missing_state_handler fail.
struct OtherState {};

Result<json> state_handler(Call& call) {
    auto state = call.state<TestState>("azureState");
    if (!state)
        return std::move(state).error();
    return json((*state)->value);
}
Result<json> missing_state_handler(Call& call) {
    // No argument name is given here, unlike in state_handler, and the expected error text then
    // calls the argument `state`.
    auto state = call.state<OtherState>();
    if (!state)
        return std::move(state).error();
    return json(nullptr);
}
Result<json> window_handler(Call& call) {
    // Fails when the request's window label is empty, as in the "no window" case. With "main" it
    // finds the running application's window.
    auto window = call.window();
    if (!window)
        return std::move(window).error();
    return json(window->label());
}

TEST(FrameworkInvocation, RunCommandAnswersEveryOutcome) {
    test::RunningApp app(Builder{});
    // Registered before the first command runs, because state_handler looks it up by type and
    // expects the default 7.
    app.handle().manage(std::make_shared<TestState>());
    struct Case {
        const char* what;
        Command command;
        Payload payload;
        std::string window;
        bool ok;
        json value;
        std::string error;
    } cases[] = {
        {"echo at once",
         {"echo", Runs::at_once, echo_handler},
         json{{"text", "hi"}},
         "main",
         true,
         "hi",
         ""},
        {"echo task",
         {"echo", Runs::task, echo_handler},
         json{{"text", "hi"}},
         "main",
         true,
         "hi",
         ""},
        {"argument failure",
         {"echo", Runs::task, echo_handler},
         json::object(),
         "main",
         false,
         {},
         "invalid args `text` for command `echo`: command echo missing required key text"},
        {"body failure",
         {"doit", Runs::task, failing_handler},
         json::object(),
         "main",
         false,
         {},
         "Failed to do it: disk full"},
        {"throws at once",
         {"boom", Runs::at_once, throwing_handler},
         json::object(),
         "main",
         false,
         {},
         "command boom failed: boom"},
        {"throws in task",
         {"boom", Runs::task, throwing_handler},
         json::object(),
         "main",
         false,
         {},
         "command boom failed: boom"},
        {"state", {"stateful", Runs::task, state_handler}, json::object(), "main", true, 7, ""},
        {"state missing",
         {"needs_state", Runs::task, missing_state_handler},
         json::object(),
         "main",
         false,
         {},
         "state not managed for argument `state` of command `needs_state`: "
         "velto::fw::(anonymous namespace)::OtherState must be registered with manage() before the "
         "command is used"},
        {"calling window",
         {"where", Runs::at_once, window_handler},
         json::object(),
         "main",
         true,
         "main",
         ""},
        {"no window",
         {"where", Runs::at_once, window_handler},
         json::object(),
         "",
         false,
         {},
         "command where was not called from a window's webview"},
    };
    for (auto& c : cases) {
        // A std::promise cannot be copied, so the callback captures a shared pointer. That also
        // keeps the promise alive for as long as the callback exists.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        auto req = request(c.command.name.data());
        req.payload = c.payload;
        req.window_label = c.window;
        std::atomic<int> answers{0};
        run_command(c.command, Invocation(
                                   std::move(req),
                                   [promise, &answers](Reply reply) {
                                       // Only the first answer fills the promise, since a second
                                       // set_value would throw. Further ones are merely counted,
                                       // and the check at the end of the loop body reports them.
                                       if (answers++ == 0)
                                           promise->set_value(std::move(reply));
                                   },
                                   app.handle()));
        // Stops the test when no answer came, because get() below would otherwise block without a
        // limit.
        ASSERT_EQ(future.wait_for(velto::test::hang_bound()), std::future_status::ready) << c.what;
        auto reply = future.get();
        ASSERT_EQ(reply.ok(), c.ok) << c.what << ": " << test::error_text(reply);
        if (c.ok) {
            EXPECT_EQ(test::json_of(reply), c.value) << c.what;
        } else {
            EXPECT_EQ(reply.error().message, c.error) << c.what;
        }
        EXPECT_EQ(answers.load(), 1) << c.what;
    }
}

// A command that waits for its state in the lock's queue runs once the lock is its own, even
// while every worker the runtime may have waits for that lock behind it: queued behind them for
// a worker, it would never run, and neither would they.
TEST(FrameworkInvocation, ACommandGrantedItsStateRunsWhileEveryWorkerWaitsForIt) {
    using Held = Shared<int>;
    test::RunningApp app(Builder{});
    auto state = std::make_shared<Held>(0);
    app.handle().manage(state);
    // Kept in an optional so that reset() can release the lock in the middle of the test rather
    // than at its end.
    std::optional<Held::Guard> first(state->lock());
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // The last member makes the command wait for the Held state before its body runs. The body
    // itself never touches the state, so it can answer 1 as soon as the lock is granted.
    const Command command{"hold", Runs::task, [](Call&) -> Result<json> { return json(1); },
                          holds<Held>};
    // This thread still holds the lock, so the call has to queue the command and return. If it
    // waited for the state here, the release further down would never be reached.
    run_command(command, Invocation(
                             request("hold"),
                             [promise](Reply reply) { promise->set_value(std::move(reply)); },
                             app.handle()));
    // Shared with the tasks, so the counter stays valid even if a failed ASSERT ends the test
    // while some of them are still waiting.
    auto done = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < max_task_workers; ++i) {
        spawn([state, done] {
            auto guard = state->lock();
            ++*done;
        });
    }
    // The test, the command, then every worker.
    const auto deadline = std::chrono::steady_clock::now() + velto::test::hang_bound();
    // The length includes the current holder: with 4 workers the loop waits for 1 + 1 + 4 = 6. The
    // time limit only ends the polling, and the ASSERT below decides whether the queue filled.
    while (state->queue_length_for_tests() < max_task_workers + 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Releasing earlier could leave a worker free to pick up the command, and the test would pass
    // without having created the situation it is about.
    ASSERT_EQ(state->queue_length_for_tests(), max_task_workers + 2);
    // The command is next in line, ahead of all the workers' tasks, so it must get the lock and
    // run although no worker is free.
    first.reset();
    ASSERT_EQ(future.wait_for(velto::test::hang_bound()), std::future_status::ready);
    EXPECT_EQ(test::json_of(future.get()), 1);
    // The tasks can finish only after the command has given the lock back. They get a further time
    // limit on top of the first, part of which may already be used up.
    while (done->load() < max_task_workers &&
           std::chrono::steady_clock::now() < deadline + velto::test::hang_bound())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done->load(), max_task_workers);
}

}  // namespace
}  // namespace velto::fw
