// The command table's handlers called as the dispatcher calls them: argument order, injected
// state, and the state lock held across a whole backend call.

#include "chat/azure_api/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/app_context.hpp"
#include "framework/builder.hpp"
#include "framework/headless/headless.hpp"
#include "support.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"

namespace velto::azure {
namespace {

using namespace std::chrono_literals;

// Calls the handlers in the command table directly, in this process and without an application
// loop. The helpers find an entry by name, build a headless application, take the lock the entry
// asks for and turn the answer into JSON; the tests past the table check go through them. One test
// manages no state, to show which error comes first. The last keeps a stream stalled on the fake
// backend to show that a token update has to wait for the lock.
const fw::Command& command(std::string_view name) {
    for (const auto& c : azure_api_commands())
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no command " << name;
    // Static because a reference is returned: the empty entry has to outlive this call.
    static const fw::Command none{};
    return none;
}

// An application on the headless back end; its loop is not needed for these handlers.
struct App {
    fw::Application application;
    fw::AppHandle handle;
};

App make_app() {
    auto built = fw::Builder{}.build(app::create_app_context(),
                                     fw::headless::HeadlessBackend::create().backend());
    EXPECT_TRUE(built.ok());
    // The handle has to be taken before the next line moves the application out of `built`.
    auto handle = built->handle();
    return App{std::move(built).value(), handle};
}

// The state lock is taken as the table entry says before the handler runs.
Result<json> run(const fw::AppHandle& app, std::string_view name, json args) {
    fw::Payload payload = std::move(args);
    const fw::Command& entry = command(name);
    // The lock may be granted later or from another thread, so the grant travels through a
    // promise. An entry that holds nothing gets an empty `HeldState` at once, or the `get()` below
    // would never return.
    std::promise<fw::HeldState> granted;
    if (entry.holds)
        entry.holds(app, [&](fw::HeldState held) { granted.set_value(std::move(held)); });
    else
        granted.set_value({});
    fw::Call call(name, payload, app, std::nullopt, granted.get_future().get());
    return entry.handler(call).and_then([](fw::Payload&& answer) -> Result<json> {
        // A payload can hold something other than JSON; `get_if` then yields null and the answer
        // becomes an error.
        if (auto* value = std::get_if<json>(&answer))
            return std::move(*value);
        return fail("answered bytes");
    });
}

TEST(AzureCommands, TableHoldsTheTenTaskCommands) {
    std::vector<std::string> names;
    for (const auto& c : azure_api_commands()) {
        names.emplace_back(c.name);
        EXPECT_EQ(c.runs, fw::Runs::task) << c.name;
    }
    // Comparing whole vectors pins the order as well as the names, so a missing, extra or repeated
    // entry fails too.
    EXPECT_EQ(names,
              (std::vector<std::string>{"get_documents", "upload_document", "delete_document",
                                        "query_documents", "check_rag_health", "search_web",
                                        "azure_api_set_auth_token", "azure_api_get_auth_token",
                                        "azure_api_get_usage_stats", "azure_api_execute_tool"}));
}

TEST(AzureCommands, PayloadArgumentsAreReadBeforeTheState) {
    auto made = make_app();  // no AzureApiState managed
    const fw::AppHandle& app = made.handle;
    struct Case {
        const char* name;
        json args;
        std::string error_start;
    };
    // With no state managed, every call must fail, and the message tells how far it got. The first
    // two have bad arguments and must name those; if the state were looked up first, they would
    // report the missing state instead. The other three pass the argument checks and stop at the
    // state.
    const std::vector<Case> cases = {
        {"azure_api_set_auth_token", json::object(),
         "invalid args `token` for command `azure_api_set_auth_token`"},
        {"delete_document", {{"documentId", 1.5}}, "invalid args `documentId`"},
        {"azure_api_set_auth_token",
         {{"token", "t"}},
         "state not managed for argument `state` of command `azure_api_set_auth_token`"},
        {"search_web",
         {{"userId", "u"}, {"query", "q"}},
         "state not managed for argument `azureState` of command `search_web`"},
        {"check_rag_health", json::object(),
         "state not managed for argument `state` of command `check_rag_health`"},
    };
    for (const auto& c : cases) {
        auto answer = run(app, c.name, c.args);
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_TRUE(answer.error().message.starts_with(c.error_start)) << answer.error().message;
    }
}

TEST(AzureCommands, TokenUpdateWaitsForARunningStream) {
    fakes::FakeBackend fake;
    const std::string first = "data: {\"content\":\"a\",\"done\":false}\n";
    // The stall sits at byte 35, the length of `first`, so the client has one event while the
    // reply is still open.
    fake.script("POST /api/chat", fakes::Reply{.body = first + "data: {\"done\":true}\n",
                                               .content_length = false,
                                               .stalls = {first.size()}});
    auto made = make_app();
    const fw::AppHandle& app = made.handle;
    testing::CapturedConsole con;
    // The request timeout must outlast the stall; if it ran out, the stream would end and give up
    // the lock early.
    AzureApiClient client(fake.base_url(),
                          HttpTimeouts{.request = hang_bound(60s), .connect = hang_bound()});
    client.set_console(con.console());
    // The state gets a copy of the client. The test keeps its own, so it can read the token
    // without taking the lock.
    auto state = std::make_shared<SharedAzureApiState>(AzureApiState{client});
    app.manage(state);
    ASSERT_TRUE(run(app, "azure_api_set_auth_token", {{"token", "old"}}).ok());

    // A chat request holding the state lock, as the chat turn does.
    auto stream = std::async(std::launch::async, [&] {
        auto guard = state->lock();
        return guard->client.send_chat_stream(Events(), records::ChatRequest{}, 1);
    });
    // A stalled reply proves that the stream already holds the lock. Without this wait the update
    // could get there first.
    ASSERT_TRUE(fake.wait_for_stall(hang_bound()));
    auto update = std::async(std::launch::async, [&] {
        return run(app, "azure_api_set_auth_token", {{"token", "new"}});
    });
    // The update cannot finish while the stream holds the lock.
    EXPECT_EQ(update.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(client.current_auth_token(), "old");
    // Both futures depend on this: the stream ends only once the reply goes on, and the update
    // only once the stream lets go of the lock.
    fake.release_stalls();
    ASSERT_TRUE(stream.get().ok());
    ASSERT_TRUE(update.get().ok());
    auto token = run(app, "azure_api_get_auth_token", json::object());
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value(), "new");
    EXPECT_EQ(client.current_auth_token(), "new");  // the copy shares the slot
    // The request under way went out with the token that was set before it began.
    EXPECT_EQ(fake.requests().at(0).header("Authorization"), "Bearer old");
}

}  // namespace
}  // namespace velto::azure
