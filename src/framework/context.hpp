#pragma once
// The application context: the whole configuration an application built on the framework
// carries, fixed at build time, as one immutable record. The application makes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/access.hpp"
#include "framework/assets.hpp"
#include "framework/payload.hpp"

namespace velto::fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release, "" when none
    std::string build;  // build metadata, "" when none
    std::string text() const;
};

struct PackageDetails {
    std::string name;  // product name
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-user application folders
};

// One window as the configuration describes it. Defaults are the framework's.
struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // application content, served from the asset table
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // persistent profile: local storage survives restarts
    bool use_https_scheme = false;
};

struct SecuritySettings {
    std::optional<std::string> csp;  // none: no policy header, hashes unused
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;  // serving local files by path: off
    bool with_global_api = false;         // the public global object is not put on window
};

struct PluginSettings {
    std::string plugin;  // "deep-link", "shell", ...
    json settings;
};

struct BundleSettings {
    std::vector<std::string> external_binaries;
    std::vector<std::string> icons;
    std::string package_type;  // reported by the app plugin as the bundle type
};

struct BuildSettings {
    std::string dev_url;
    std::string frontend_dist;
};

struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
    Identity identity;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    std::vector<PluginSettings> plugins;

    // The settings of `plugin`, or null.
    const json& plugin_settings(std::string_view plugin) const;
};

struct AppContext {
    AppConfig config;
    std::shared_ptr<const AssetTable> assets;
    WindowIcon default_window_icon;
    PackageDetails package;
    const AccessPolicy* access_policy = nullptr;  // static tables
};

}  // namespace velto::fw
