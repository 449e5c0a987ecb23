// The plugins the framework ships, assembled from a file each in plugins/. Window commands act
// on the calling window; file-system commands pass the scope; dialog picks extend it.

#include <string>
#include <utility>

#include "framework/command.hpp"
#include "framework/detail/core.hpp"
#include "framework/plugins/detail/common.hpp"
#include "framework/version.hpp"

namespace velto::fw {

std::vector<Plugin> core_plugins() {
    std::vector<Plugin> out;
    out.push_back(builtin::app_plugin(std::string(framework_version)));
    out.push_back(builtin::event_plugin());
    out.push_back(builtin::window_plugin());
    out.push_back(builtin::webview_plugin());
    out.push_back(builtin::path_plugin());
    out.push_back(builtin::resources_plugin());
    return out;
}

namespace plugins {

Plugin shell() {
    return builtin::shell_plugin();
}
Plugin dialog() {
    return builtin::dialog_plugin();
}
Plugin fs() {
    return builtin::fs_plugin();
}
Plugin http() {
    return builtin::http_plugin();
}
Plugin deep_link() {
    return builtin::deep_link_plugin({});
}
Plugin deep_link(std::vector<std::string> current) {
    return builtin::deep_link_plugin(std::move(current));
}

}  // namespace plugins
}  // namespace velto::fw
