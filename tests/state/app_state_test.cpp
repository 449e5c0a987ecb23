/*
 * Checks the shared application state: which updates count as changes, what they log, and how the
 * status is read, turned into JSON and stamped with times. Tests pass a local AppState through the
 * update functions and look at the copy that read_mcp_status returns. Where logging matters, a
 * LogCapture is created first, because it sees only what is logged while it is alive.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "platform/log.hpp"

namespace velto::state {
namespace {

// Captures what the state module logs.
class LogCapture {
public:
    // The pattern puts the level before the message, which is why tests search for texts such as
    // "info LLM components initialized". The trace level lets messages of every level through to
    // the sink.
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_text)) {
        m_sink->set_pattern("%l %v");
        auto& logger = velto::log("Velto::state::app_state");
        logger.set_level(spdlog::level::trace);
        logger.sinks().push_back(m_sink);
    }
    ~LogCapture() {
        // The logger outlives this object and the sink writes into m_text, so the sink has to
        // leave the logger before the stream is destroyed.
        auto& sinks = velto::log("Velto::state::app_state").sinks();
        std::erase(sinks, m_sink);
    }
    std::string text() const { return m_text.str(); }
    std::size_t count(std::string_view needle) const {
        std::string all = text();
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // occurs twice in "aaa". An update that logged its line twice would therefore show as 2.
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }
    void clear() { m_text.str(""); }

private:
    // Declared before m_sink, which is built with a reference to it; members are constructed in
    // this order and destroyed in reverse.
    std::ostringstream m_text;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

constexpr std::string_view k_connection_line = "📊 State updated - Connection:";
constexpr std::string_view k_tools_line = "📊 State updated - Tools:";

TEST(StateAppState, ConnectionUpdatesLogOnlyChanges) {
    LogCapture log;
    AppState state;
    update_connection_status(state, true, true, "/opt/server");
    auto first = read_mcp_status(state);
    ASSERT_TRUE(first.last_connected.has_value());
    EXPECT_EQ(log.count("info 📊 State updated - Connection: connected=true, ready=true"), 1u)
        << log.text();

    // The same values again must neither log nor move last_connected.
    update_connection_status(state, true, true, "/opt/server");
    EXPECT_EQ(log.count(k_connection_line), 1u) << "an unchanged update logged";
    EXPECT_EQ(read_mcp_status(state).last_connected, first.last_connected);

    struct Step {
        bool connected, ready;
        std::optional<std::string> path;
        bool sets_last_connected;
    };
    const std::vector<Step> steps = {
        {true, true, "/opt/Server", true},    // a path differing in case is a change
        {true, false, "/opt/Server", false},  // not ready: last_connected stays
        {false, false, std::nullopt, false},  // disconnect clears the path
    };
    // Starts at 1 for the line of the first update above; each step then adds exactly one, giving
    // 2, 3 and 4.
    std::size_t lines = 1;
    for (const auto& step : steps) {
        auto before = read_mcp_status(state).last_connected;
        // Time stamps differ from one call to the next only when the clock moved; make sure.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        update_connection_status(state, step.connected, step.ready, step.path);
        auto now = read_mcp_status(state);
        EXPECT_EQ(log.count(k_connection_line), ++lines);
        EXPECT_EQ(now.connected, step.connected);
        EXPECT_EQ(now.ready, step.ready);
        EXPECT_EQ(now.server_path, step.path);
        if (step.sets_last_connected)
            EXPECT_NE(now.last_connected, before);
        else
            EXPECT_EQ(now.last_connected, before);
    }
}

TEST(StateAppState, ToolUpdatesCompareOrderedLists) {
    LogCapture log;
    AppState state;
    // A fresh status already holds an empty list, so this call leaves the time stamp unset as
    // well.
    update_tools_status(state, {});
    EXPECT_EQ(log.count(k_tools_line), 0u) << "an empty list on an empty status is no change";
    EXPECT_FALSE(read_mcp_status(state).tools_last_updated.has_value());

    update_tools_status(state, {"OpenFile", "ListComponents"});
    auto first = read_mcp_status(state);
    EXPECT_EQ(first.tools_count, 2u);
    EXPECT_EQ(log.count("📊 State updated - Tools: count=2"), 1u);
    ASSERT_TRUE(first.tools_last_updated.has_value());

    update_tools_status(state, {"OpenFile", "ListComponents"});
    EXPECT_EQ(log.count(k_tools_line), 1u);
    EXPECT_EQ(read_mcp_status(state).tools_last_updated, first.tools_last_updated);

    // Lets the clock move on, so that a new stamp cannot equal the first by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    update_tools_status(state, {"ListComponents", "OpenFile"});
    auto reordered = read_mcp_status(state);
    EXPECT_EQ(log.count(k_tools_line), 2u) << "another order is a change";
    EXPECT_NE(reordered.tools_last_updated, first.tools_last_updated);
    EXPECT_EQ(reordered.available_tools, (std::vector<std::string>{"ListComponents", "OpenFile"}));

    // Duplicates are kept and counted: two equal names give a count of 2.
    update_tools_status(state, {"Same", "Same"});
    EXPECT_EQ(read_mcp_status(state).tools_count, 2u);
}

TEST(StateAppState, ServerInfoAlwaysOverwritesAndLogsNothing) {
    LogCapture log;
    AppState state;
    // Moving the start 42 seconds back tests the uptime without waiting. The upper bound of 60
    // below leaves room for a slow run.
    state.start_time = std::chrono::steady_clock::now() - std::chrono::seconds(42);
    set_mcp_server_info(state, "Connected", "Successfully connected to MCP server");
    set_mcp_server_info(state, "Connected", "Successfully connected to MCP server");
    EXPECT_EQ(log.text(), "");
    McpStatus raw;
    {
        // Reads the stored status directly, under the lock that guards it, to see what the setter
        // itself wrote; read_mcp_status works out the uptime afresh at each read.
        std::shared_lock lock(state.mcp_status_lock);
        raw = state.mcp_status;
    }
    EXPECT_EQ(raw.current_operation, "Connected");
    EXPECT_EQ(raw.status_message, "Successfully connected to MCP server");
    EXPECT_GE(raw.uptime_seconds, 42u);
    EXPECT_LT(raw.uptime_seconds, 60u);
    auto json = to_json(read_mcp_status(state));
    EXPECT_FALSE(json.contains("status_message"));
}

TEST(StateAppState, UptimeCountsFromTheStartInstantAtEveryRead) {
    AppState state;
    state.start_time = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    auto first = read_mcp_status(state);
    EXPECT_GE(first.uptime_seconds, 5u);
    // An earlier start by 3 seconds must show as 3 more seconds of uptime, which proves that the
    // value is not kept from the first read.
    state.start_time -= std::chrono::seconds(3);
    auto second = read_mcp_status(state);
    EXPECT_EQ(second.uptime_seconds - first.uptime_seconds, 3u);
    // A start in the future gives 0; an unsigned difference would otherwise wrap to a huge number.
    state.start_time = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(read_mcp_status(state).uptime_seconds, 0u);
}

TEST(StateAppState, ReadCopiesShareNothing) {
    AppState state;
    update_tools_status(state, {"a"});
    auto copy = read_mcp_status(state);
    // Changes to the copy, in its list and in its optional path, must not reach the state.
    copy.available_tools.push_back("b");
    copy.server_path = "/changed";
    auto again = read_mcp_status(state);
    EXPECT_EQ(again.available_tools, std::vector<std::string>{"a"});
    EXPECT_FALSE(again.server_path.has_value());
}

TEST(StateAppState, StatusJsonKeys) {
    AppState state;
    auto empty = to_json(read_mcp_status(state));
    // The size pins the whole key set, so adding or dropping a key fails here. Values not yet set
    // appear as null instead of being left out.
    EXPECT_EQ(empty.size(), 9u);
    for (const char* key :
         {"server_path", "current_operation", "last_connected", "tools_last_updated"})
        EXPECT_TRUE(empty.at(key).is_null()) << key;
    EXPECT_EQ(empty.at("available_tools"), fw::json::array());
    EXPECT_EQ(empty.at("tools_count"), 0);
    EXPECT_EQ(empty.at("connected"), false);
}

TEST(StateAppState, TimeStampForm) {
    using namespace std::chrono;
    // The base has whole seconds, so the fraction in each expected text comes from the offset
    // alone.
    const sys_seconds base = sys_days{year{2026} / 12 / 15} + hours{3} + minutes{4} + seconds{5};
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120 ms gives
    // ".120", and 1000 ns is one microsecond and gives ".000001".
    const std::vector<std::pair<system_clock::duration, std::string>> cases = {
        {nanoseconds(0), "2026-12-15T03:04:05+00:00"},
        {milliseconds(120), "2026-12-15T03:04:05.120+00:00"},
        {microseconds(5), "2026-12-15T03:04:05.000005+00:00"},
        {nanoseconds(123456789), "2026-12-15T03:04:05.123456789+00:00"},
        {nanoseconds(1000), "2026-12-15T03:04:05.000001+00:00"},
    };
    for (const auto& [offset, expected] : cases)
        EXPECT_EQ(
            rfc3339(system_clock::time_point(base) + duration_cast<system_clock::duration>(offset)),
            expected);
    // Now: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 3, 6 or 9 digits, "+00:00".
    std::string now = rfc3339_now();
    // 19 characters of date and time plus 6 of offset make 25. Stopping here on a shorter text
    // also keeps the size() - 6 below from wrapping.
    ASSERT_GE(now.size(), 25u) << now;
    EXPECT_EQ(now.substr(now.size() - 6), "+00:00") << now;
    std::string shape;
    // Each digit becomes "d" and other characters stay, so a time that is unknown beforehand can
    // be compared with fixed shapes.
    for (char c : now.substr(0, now.size() - 6))
        shape += (c >= '0' && c <= '9') ? 'd' : c;
    const std::vector<std::string> shapes = {"dddd-dd-ddTdd:dd:dd", "dddd-dd-ddTdd:dd:dd.ddd",
                                             "dddd-dd-ddTdd:dd:dd.dddddd",
                                             "dddd-dd-ddTdd:dd:dd.ddddddddd"};
    EXPECT_NE(std::find(shapes.begin(), shapes.end(), shape), shapes.end()) << now;
}

TEST(StateAppState, InitializeStoresTheHandleAndLogs) {
    LogCapture log;
    AppState state;
    // A null handle is enough, since the test asks only whether one was stored.
    fw::AppHandle handle(nullptr);
    initialize_llm_components(state, handle);
    EXPECT_TRUE(state.app_handle.has_value());
    EXPECT_EQ(log.count("info LLM components initialized"), 1u);
}

}  // namespace
}  // namespace velto::state
