/*
 * Looks up a plugin's settings, where the first entry of that name wins, and writes versions as
 * text, such as "1.2.3-beta.1+7".
 */
#include "framework/context.hpp"

namespace velto::fw {

const json& AppConfig::plugin_settings(std::string_view plugin) const {
    // Static, so that the reference returned stays valid.
    static const json null_settings;
    for (const auto& entry : plugins) {
        if (entry.plugin == plugin)
            return entry.settings;
    }
    return null_settings;
}

std::string SemVer::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        out += "-" + pre;
    if (!build.empty())
        out += "+" + build;
    return out;
}

}  // namespace velto::fw
