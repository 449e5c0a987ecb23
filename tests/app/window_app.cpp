// The application as velto assembles it, on the GTK back end, with a page of ours that calls
// the shell's commands through the real bridge and reports what they answered: one line
// "REPORT {json}" on standard output. The page then closes its window, which ends the process.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "app/app_context.hpp"
#include "app/assembly.hpp"
#include "app/run_application.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/glib_log.hpp"
#include "platform/log.hpp"
#include "records/json.hpp"
#include "records/utf8.hpp"
#include "tests/support/script_hash.hpp"

namespace {

using namespace velto;

// Each attempt stores either ok or err under its name, so a rejected command does not stop the
// script. The order matters: the report goes out before close_window, which ends the process. This
// is a raw string, so JavaScript sees the doubled backslashes and reads C:\Models\Part.SLDPRT. The
// page must not contain a closing parenthesis directly followed by a double quote, which would end
// the literal.
constexpr std::string_view k_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>shell commands</title></head><body>
<script>
(async () => {
  const ipc = window.__VELTO_IPC__;
  const results = {};
  const attempt = async (name, cmd, args) => {
    try { results[name] = { ok: await ipc.invoke(cmd, args) }; }
    catch (e) { results[name] = { err: String(e) }; }
  };
  await attempt('devtools', 'toggle_devtools');
  // Maximizing is carried out by the window manager; wait until the window reports it before
  // asking again (the test's own time-out ends a wait that never ends).
  await attempt('maximize_1', 'toggle_maximize');
  while (!(await ipc.invoke('plugin:window|is_maximized', {}).catch(() => false)))
    await new Promise((done) => setTimeout(done, 20));
  await attempt('maximize_2', 'toggle_maximize');
  await attempt('args', 'get_startup_args');
  await attempt('link', 'get_startup_deep_link');
  await attempt('version', 'get_system_prompt_version');
  await attempt('extension', 'get_file_extension', { filePath: 'C:\\Models\\Part.SLDPRT' });
  await attempt('missing', 'get_file_extension', {});
  await attempt('unknown', 'Toggle_devtools');
  await attempt('minimize', 'minimize_window');
  await ipc.invoke('test_report', { results });
  await ipc.invoke('close_window');
})();
</script></body></html>
)";

// The "'sha256-...'" expression of the page's inline script: the application's own policy
// applies, and lets only that script run.
std::string inline_script_hash() {
    // A policy hash covers the exact text between the tags, including the line break after the
    // opening one. Only the first script element is hashed, so a second inline script would not be
    // allowed to run.
    const std::string_view open = "<script>";
    const auto start = k_page.find(open) + open.size();
    return test::script_hash(k_page.substr(start, k_page.find("</script>") - start));
}

class PageAssets final : public fw::AssetTable {
public:
    std::optional<fw::Bytes> get(std::string_view key) const override {
        // Keys are normalised before comparing, so differing spellings of the index page reach the
        // same entry; other keys have no asset.
        if (fw::normalise_asset_key(key) != "/index.html")
            return std::nullopt;
        return fw::Bytes(k_page.begin(), k_page.end());
    }
    std::string_view content_type_hint(std::string_view key) const override {
        return fw::normalise_asset_key(key) == "/index.html" ? "text/html" : "";
    }
    std::vector<std::string_view> csp_hashes(std::string_view) const override { return {m_hash}; }
    std::vector<std::string_view> keys() const override { return {"/index.html"}; }

private:
    // Held as a member because csp_hashes() returns a view into it, which stays valid only as long
    // as this table.
    std::string m_hash = inline_script_hash();
};

// A missing or unreadable "results" argument becomes the command's error, so the page's invoke
// call rejects and no REPORT line is written.
Result<fw::json> test_report(fw::Call& call) {
    auto results = call.args().read<json>("results");
    if (!results)
        return std::move(results).error();
    std::string line = "REPORT " + records::dump_json(*results) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Standard output is usually fully buffered when piped, so the flush gets the line to the
    // reader while the application is still running.
    std::fflush(stdout);
    return fw::json(nullptr);
}

const fw::Command k_test_commands[] = {{"test_report", fw::Runs::task, test_report}};

}  // namespace

int main(int argc, char** argv) {
    fw::prepare_gtk_process();
    if (auto installed = platform::init_logging(); !installed)
        return 101;
    platform::route_glib_logs();
    app::RunOptions options;
    // Only the assets are swapped; the rest of the context, its content policy included, is the
    // application's own.
    options.create_context = [] {
        auto context = app::create_app_context();
        context.assets = std::make_shared<PageAssets>();
        return context;
    };
    options.create_backend = [] { return fw::make_gtk_backend(); };
    options.command_tables = app::application_command_tables();
    // Appended to the real tables, so the page reaches the shell's commands and test_report
    // through one bridge.
    options.command_tables.push_back(k_test_commands);
    // Starts at argv[0], so the program's own path is the first start-up argument the page gets
    // back.
    for (int i = 0; i < argc; ++i)
        options.setup.args.push_back(records::utf8_lossy(argv[i]));
    options.setup.register_url_schemes = false;
    int code = app::run_application(std::move(options));
    // _Exit runs no static destructors or exit handlers and need not flush stdio, so buffered
    // output has to be written out first.
    std::fflush(stdout);
    std::_Exit(code);
}
