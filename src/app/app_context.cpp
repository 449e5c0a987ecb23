// The application context: every value is fixed here at build time; nothing is read from
// files or the environment.

#include "app/app_context.hpp"

#include <array>
#include <memory>
#include <string>

#include "build_settings.hpp"
#include "page_csp.hpp"

namespace velto::app {

using fw::AppContext;
using fw::AssetTable;

const AssetTable& page_assets();  // generated from the page folder

namespace {

// The 32 x 32 window icon: the logo mark (a "V" in a ring) in black on transparent.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int dx = 2 * x - 31;
            const int dy = 2 * y - 31;
            const int r2 = dx * dx + dy * dy;
            const bool ring = r2 <= 31 * 31 && r2 >= 26 * 26;
            // Two strokes meeting at the bottom centre.
            const int left = (x - 8) * 2 - (y - 8);
            const int right = (23 - x) * 2 - (y - 8);
            const bool inside_v = y >= 8 && y <= 24;
            const bool v = inside_v && ((left >= -1 && left <= 2) || (right >= -1 && right <= 2));
            const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
            pixels[at + 3] = (ring || v) ? 255 : 0;  // black: colour bytes stay 0
        }
    }
    return pixels;
}

constexpr auto icon_pixels = make_icon();

// The page content is owned by the generated table; the context shares it without owning it.
std::shared_ptr<const AssetTable> shared_assets() {
    return std::shared_ptr<const AssetTable>(&page_assets(), [](const AssetTable*) {});
}

}  // namespace

AppContext create_app_context() {
    AppContext context;
    context.config.identity = {.product_name = "Velto",
                               .version = std::string(build::version),
                               .identifier = "com.velto.app"};

    fw::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Velto";
    main.width = 1200;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    main.decorations = false;
    main.drag_drop_enabled = false;
    context.config.windows.push_back(std::move(main));

    context.config.security = fw::SecuritySettings{};
    // The page's own policy, also sent by the app scheme with the script files' hashes.
    context.config.security.csp = velto_page_csp;
    context.config.build = {.dev_url = "http://127.0.0.1:1421", .frontend_dist = "../dist"};
    context.config.bundle = {.external_binaries = {"server/Velto-server"},
                             .icons = {"icons/32x32.png", "icons/128x128.png",
                                       "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
                             .package_type = "MSI"};
    context.config.plugins.push_back(
        {.plugin = "deep-link",
         .settings = {
             {"desktop", {{"schemes", {"velto", "msal" + std::string(build::msal_client_id)}}}}}});
    context.config.plugins.push_back({.plugin = "shell", .settings = {{"open", true}}});

    context.assets = shared_assets();
    context.default_window_icon = {.width = 32, .height = 32, .rgba = icon_pixels};
    context.package = {.name = "Velto",
                       .version = {.major = build::version_major,
                                   .minor = build::version_minor,
                                   .patch = build::version_patch,
                                   .pre = {},
                                   .build = {}},
                       .authors = "Velto",
                       .description = "Velto - AI-powered development assistant",
                       .package_name = "velto"};
    context.access_policy = &fw::app_access_policy();
    return context;
}

}  // namespace velto::app
