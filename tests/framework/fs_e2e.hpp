#pragma once
// What the fs plugin's end-to-end tests share: a velto-headless per test and $TEMP as it sees it,
// arguments in it, a bytes answer's content, and a wait for a condition the test can only look
// at.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "records/base64.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {

inline constexpr std::uint64_t MiB = 1024 * 1024;

inline std::filesystem::path temp_of(HeadlessClient& app) {
    const Answer answer = app.call("plugin:path|resolve_directory", {{"directory", temp_dir}});
    return answer.ok && answer.value.is_string()
               ? std::filesystem::path(answer.value.get<std::string>())
               : std::filesystem::path();
}

inline json in_temp(const std::string& name) {
    return {{"path", name}, {"options", {{"baseDir", temp_dir}}}};
}

inline std::string decoded(const Answer& answer) {
    if (!answer.bytes || !answer.value.is_string())
        return "(not a bytes answer: " + answer.error + ")";
    auto bytes = records::decode_base64(answer.value.get_ref<const std::string&>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(bad base64)";
}

// Everything below a folder but `skip`: files with their text, folders, links with targets.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                                   const std::filesystem::path& skip = {}) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::filesystem::path& path = it->path();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string key = path.lexically_relative(root).string();
        if (it->is_symlink()) {
            out[key] = "-> " + std::filesystem::read_symlink(path).string();
        } else if (it->is_directory()) {
            out[key] = "<dir>";
        } else {
            std::ifstream in(path, std::ios::binary);
            out[key] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// Whether `done` comes to hold, looking again every millisecond until the hang bound.
template <class Done>
bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + hang_bound();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fresh velto-headless for each test, and its $TEMP.
class HeadlessFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = HeadlessClient::start();
        ASSERT_TRUE(started) << started.error().message;
        m_app = std::move(*started);
        m_temp = temp_of(*m_app);
        ASSERT_FALSE(m_temp.empty());
    }
    std::unique_ptr<HeadlessClient> m_app;
    std::filesystem::path m_temp;
};

}  // namespace velto::test
