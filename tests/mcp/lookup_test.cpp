// Where mcp_connect_auto finds the server when nothing lies beside the executable: the
// machine-wide registry record.

#include <gtest/gtest.h>

#include <fstream>

#include "installation/server_lookup.hpp"
#include "platform/registry.hpp"
#include "support.hpp"

namespace velto::installation {
namespace {

using velto::mcp::test::TempDir;
namespace registry = platform::registry;

// Points the local-machine root at an empty temporary folder, then calls find_or_install_server
// once with no record and once for each kind of ServerPath value. Whatever makes the record
// unusable, the expected error is the same text as for no record at all.
TEST(McpServerLookup, RegistryRecordIsUsedWhenItNamesAnExistingPath) {
    TempDir hklm, files;
    ::setenv("VELTO_REGISTRY_HKLM", hklm.path.c_str(), 1);
    std::string server = files.file("velto-server");
    std::ofstream(server) << "#!/bin/sh\n";
    const std::string absent_text =
        "velto-server was found neither beside the application (server/velto-server) nor in the "
        "registry (SOFTWARE\\Velto ServerPath)";

    // Has to run before the key is created below, as it covers the case of no record.
    auto none = find_or_install_server();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, absent_text);

    auto key = registry::Key::create(registry::Root::local_machine, "SOFTWARE\\Velto");
    ASSERT_TRUE(key.ok()) << key.error().message;
    struct Case {
        const char* name;
        registry::Value value;
        std::optional<std::string> found;
    };
    // The value must be plain text naming something that exists, so a folder passes and a number
    // does not. The $HOME entry fails because the variable is not expanded.
    const Case cases[] = {
        {"existing file", registry::Value::sz(server), server},
        {"missing file", registry::Value::sz(files.file("gone")), std::nullopt},
        {"a directory counts", registry::Value::sz(files.path), files.path},
        {"empty text", registry::Value::sz(""), std::nullopt},
        {"not a text", registry::Value::dword(5), std::nullopt},
        {"expandable text taken literally", registry::Value::expand_sz("$HOME/velto-server"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same value, so none depends on the one before it.
        ASSERT_TRUE(key->set("ServerPath", c.value).ok()) << c.name;
        auto found = find_or_install_server();
        if (c.found) {
            ASSERT_TRUE(found.ok()) << c.name;
            EXPECT_EQ(*found, *c.found) << c.name;
        } else {
            ASSERT_FALSE(found.ok()) << c.name;
            EXPECT_EQ(found.error().message, absent_text) << c.name;
        }
    }
    ::unsetenv("VELTO_REGISTRY_HKLM");
}

}  // namespace
}  // namespace velto::installation
