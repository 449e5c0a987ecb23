/*
 * Writes the version and install folder through one open key; looking up the executable is kept
 * apart from the writing, and a failure ends as a log line.
 */
#include "app/registry_stamp.hpp"

#include "build_settings.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

namespace velto::app {
namespace fs = std::filesystem;
namespace reg = platform::registry;

Result<void> write_version_to_registry(const std::optional<fs::path>& executable) {
    VELTO_TRY(key, reg::Key::create(reg::Root::current_user, registry_stamp_key));
    if (auto written = key.set_string("Version", build::version); !written)
        return written;
    // A bare file name has an empty parent, and `/` is its own parent; neither yields a folder
    // worth recording.
    if (executable && executable->has_parent_path() && executable->parent_path() != *executable) {
        auto folder = platform::path_text(executable->parent_path());
        if (auto written = key.set_string("InstallLocation", folder); !written)
            return written;
    }
    key.close();
    return {};
}

Result<void> write_version_to_registry() {
    auto exe = platform::current_exe();
    // A failed lookup becomes `nullopt` rather than an error, so the version is written all the
    // same.
    return write_version_to_registry(exe ? std::optional<fs::path>(*exe) : std::nullopt);
}

void write_registry_stamp() {
    auto& logger = velto::log("Velto");
    if (auto stamped = write_version_to_registry()) {
        logger.info("Version written to registry");
    } else {
        logger.warn("Failed to write version to registry: {}", stamped.error().message);
    }
}

}  // namespace velto::app
