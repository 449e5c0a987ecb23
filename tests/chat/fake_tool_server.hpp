/*
 * Plays the tool server's part in tests. Answers are scripted by tool name ahead of the calls, and
 * a call is recorded before its answer is looked up, so calls to unscripted names show up in the
 * record as well. One mutex guards the tools, the answers and the record, so a test can script or
 * read while another thread calls.
 */
#pragma once
// An in-process tool server: a fixed tool list and scripted answers per tool name; records
// every call it gets.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chat/tool_server.hpp"
#include "records/records.hpp"

namespace velto::chat::testing {

class FakeToolServer final : public ToolServer {
public:
    struct Call {
        std::string name;
        nlohmann::json arguments;
    };

    explicit FakeToolServer(std::vector<records::Tool> tools = {}) : m_tools(std::move(tools)) {}

    // A second answer for a name replaces the first. An answer is not used up: it serves later
    // calls of that name too.
    void answer(const std::string& name, Result<nlohmann::json> result) {
        std::lock_guard guard(m_lock);
        m_answers.insert_or_assign(name, std::move(result));
    }

    std::vector<records::Tool> get_tools() override {
        std::lock_guard guard(m_lock);
        return m_tools;
    }

    Result<nlohmann::json> call_tool(const std::string& name,
                                     const nlohmann::json& arguments) override {
        std::lock_guard guard(m_lock);
        m_calls.push_back({name, arguments});
        auto found = m_answers.find(name);
        if (found == m_answers.end())
            return fail("Unknown tool: " + name);
        return found->second;
    }

    std::vector<Call> calls() const {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

private:
    mutable std::mutex m_lock;
    std::vector<records::Tool> m_tools;
    std::map<std::string, Result<nlohmann::json>> m_answers;
    std::vector<Call> m_calls;
};

inline records::Tool tool(std::string name, nlohmann::json schema = {{"type", "object"}}) {
    return records::Tool{
        .name = name, .description = "Tool " + name, .input_schema = std::move(schema)};
}

}  // namespace velto::chat::testing
