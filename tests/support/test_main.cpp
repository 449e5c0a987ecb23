// The main of every GoogleTest binary: each test process (ctest runs one test a process) starts
// in a private folder of its own, which is also its temporary folder and its home, so nothing
// a test writes lands in /tmp, in the real home or beside another test, and no stray file there
// (a .env in /tmp, a user's settings) reaches it. The folder goes with the process. Loopback
// peers are never sent through the machine's proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_env.hpp"

namespace {

std::filesystem::path make_private_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    std::string pattern = base + "/velto-t-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path folder = make_private_folder();
    if (folder.empty() || ::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the test's private folder\n");
        return 1;
    }
    std::error_code ignored;
    for (const char* sub : {"home", "tmp", "config", "data", "cache", "state"})
        std::filesystem::create_directory(folder / sub, ignored);
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    velto::test::clear_proxy_environment();

    const int result = RUN_ALL_TESTS();
    (void)::chdir("/");
    std::filesystem::remove_all(folder, ignored);
    return result;
}
