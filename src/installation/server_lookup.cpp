#include "installation/server_lookup.hpp"

#include <filesystem>

#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "records/json.hpp"

namespace velto::installation {
namespace {

spdlog::logger& logger() { return velto::log("Velto::installation"); }

// Any entry counts, a directory of that name too; every failure to look counts as absent.
bool present(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error) && !error;
}

}  // namespace

Result<std::string> find_or_install_server() {
    if (auto dir = platform::exe_dir()) {
        auto candidate = *dir / "server" / std::string(server_executable_name);
        if (present(candidate)) {
            std::string text = platform::path_text(candidate);
            logger().info("Found server in local directory: {}", records::debug_quote(text));
            return text;
        }
    }
    if (auto key = platform::registry::Key::open(platform::registry::Root::local_machine,
                                                 "SOFTWARE\\Velto")) {
        if (auto recorded = key->get_string("ServerPath")) {
            std::string text = *recorded;
            while (!text.empty() && text.back() == '\0') text.pop_back();
            if (present(text)) {
                logger().info("Found server path in registry: {}", text);
                return text;
            }
        }
    }
    return fail("velto-server was found neither beside the application (server/velto-server) "
                "nor in the registry (SOFTWARE\\Velto ServerPath)");
}

}  // namespace velto::installation
