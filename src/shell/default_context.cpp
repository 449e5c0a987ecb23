/*
 * Builds the application context in code, with a single HTML page compiled in as its only asset.
 * shell_context fills in identity, window, plugin settings, assets and access policy; the window's
 * url leads to the page through the InlineAssets table, and the page's script calls back into the
 * application through named commands.
 */
#include "shell/default_context.hpp"

#include <memory>

namespace velto::shell {
namespace {

// The header is the window's drag region and its buttons invoke the window commands, because
// shell_context turns the native decorations off. Output is added through textContent, so startup
// arguments show as text and are not parsed as HTML.
constexpr std::string_view k_page = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Velto</title>
<style>
  body { font-family: sans-serif; margin: 0; background: #1e1f22; color: #e6e6e6; }
  header { -webkit-app-region: drag; display: flex; justify-content: space-between;
           align-items: center; padding: 8px 12px; background: #2b2d31; }
  button { background: #3a3c42; color: inherit; border: 0; padding: 4px 10px; margin-left: 4px; }
  main { padding: 24px; }
  pre { background: #2b2d31; padding: 12px; white-space: pre-wrap; }
</style></head>
<body>
<header><strong>Velto</strong>
  <span><button id="min">&#8211;</button><button id="max">&#9633;</button><button id="close">&#10005;</button></span>
</header>
<main>
  <p>Velto is running. The full interface is not part of this build yet.</p>
  <pre id="out"></pre>
</main>
<script>
  const ipc = window.__VELTO_IPC__;
  const out = document.getElementById('out');
  const show = (text) => { out.textContent += text + '\n'; };
  const call = (cmd, args) => ipc.invoke(cmd, args || {});
  document.getElementById('min').onclick = () => call('minimize_window');
  document.getElementById('max').onclick = () => call('toggle_maximize');
  document.getElementById('close').onclick = () => call('close_window');
  if (ipc) {
    call('get_startup_args').then((args) => show('startup args: ' + JSON.stringify(args)),
                                  (err) => show('get_startup_args failed: ' + err));
  }
</script>
</body>
</html>
)";

// The page kept as plain bytes; the shell's fallback has no build-time compression step.
class InlineAssets final : public fw::AssetTable {
public:
    // Returns a fresh copy of the page for its one key and nothing for others. The key is
    // normalised here and in content_type_hint alike, so both agree on which requests mean the
    // page.
    std::optional<fw::Bytes> get(std::string_view key) const override {
        if (fw::normalise_asset_key(key) != "/index.html") return std::nullopt;
        return fw::Bytes(k_page.begin(), k_page.end());
    }
    std::string_view content_type_hint(std::string_view key) const override {
        return fw::normalise_asset_key(key) == "/index.html" ? "text/html" : "";
    }
    std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
    // The view points at a string literal and so stays valid after the call. Its text must match
    // the key compared in get.
    std::vector<std::string_view> keys() const override { return {"/index.html"}; }
};

}  // namespace

fw::AppContext shell_context() {
    fw::AppContext context;
    context.config.identity = {.product_name = "Velto", .version = VELTO_VERSION,
                               .identifier = "com.velto.app"};
    fw::WindowSettings main;
    // on_second_instance looks the window up by this label to focus it.
    main.label = "main";
    main.url = "index.html";
    main.title = "Velto";
    main.width = 1200;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    main.center = true;
    main.decorations = false;
    context.config.windows.push_back(main);
    // This is the shape configured_schemes reads: "desktop" holding an object with "schemes". No
    // msal scheme is listed, so sign_in_scheme finds none in these settings.
    context.config.plugins.push_back(
        {.plugin = "deep-link", .settings = {{"desktop", {{"schemes", {"velto"}}}}}});
    context.assets = std::make_shared<InlineAssets>();
    context.package.name = "Velto";
    // Set separately from the identity's version above, which comes from VELTO_VERSION.
    context.package.version.minor = 1;
    context.package.package_name = "velto";
    // Only the address is stored, so the policy object must outlive the context.
    context.access_policy = &fw::app_access_policy();
    return context;
}

}  // namespace velto::shell
