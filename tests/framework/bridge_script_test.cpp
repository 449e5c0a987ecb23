// The scripts the framework puts into every page: the bridge object at document start, and an
// event's delivery.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/detail/backend.hpp"

namespace velto::fw {
namespace {

TEST(FrameworkBridge, BridgeScriptDefinesOnlyTheBridgeObject) {
    auto script = bridge_script(
        "function (c, p, m) { return Promise.resolve({ ok: true, body: null }); }", "main");
    EXPECT_NE(script.find("__VELTO_IPC__"), std::string::npos);
    EXPECT_NE(script.find(", \"main\");"), std::string::npos);

    Event event{
        .name = "chat-stream", .payload = {{"type", "done"}}, .id = 4, .target = std::nullopt};
    EXPECT_EQ(event_script(event),
              "window.__VELTO_IPC__ && window.__VELTO_IPC__.dispatch("
              "{\"event\":\"chat-stream\",\"id\":4,\"payload\":{\"type\":\"done\"}});");
}

}  // namespace
}  // namespace velto::fw
