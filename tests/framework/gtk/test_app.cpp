// A small application on the GTK back end and the framework core, serving a page folder. Its
// commands let a page exercise the bridge; "report" writes a JSON line to standard output, and
// a report with "done": true ends the application. Used by the GTK tests, the WebDriver
// harness and the start-up benchmark.
//
//   velto_gtk_test_app --page <folder> [--url <page in it>] [--timeout <seconds>]
//                      [--second-window yes]   (a hidden second window that keeps the app up)
//                      [--second-window <page in it>]   (a second window showing that page)
//                      [--csp <policy>] [--script-hash <'sha256-...'>]   (the scheme's policy)
//                      [--max-size yes]   (the main window starts at its largest size)

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_operations/dialogs.hpp"
#include "framework/assets.hpp"
#include "framework/builder.hpp"
#include "framework/command.hpp"
#include "framework/dialog_service.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/test_hooks.hpp"
#include "framework/invoke.hpp"
#include "framework/runtime.hpp"
#include "records/json.hpp"

namespace fs = std::filesystem;
using namespace velto;

namespace {

// The page's files straight from a folder, read on every request.
class FolderAssets final : public fw::AssetTable {
public:
    FolderAssets(fs::path root, std::vector<std::string> script_hashes)
        : m_root(std::move(root)), m_script_hashes(std::move(script_hashes)) {}

    std::optional<fw::Bytes> get(std::string_view key) const override {
        const std::string normal = fw::normalise_asset_key(key);
        if (normal.find("..") != std::string::npos)
            return std::nullopt;
        const fs::path file = m_root / normal.substr(1);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return fw::Bytes(text.begin(), text.end());
    }
    std::string_view content_type_hint(std::string_view) const override { return {}; }
    std::vector<std::string_view> csp_hashes(std::string_view) const override {
        return {m_script_hashes.begin(), m_script_hashes.end()};
    }
    std::vector<std::string_view> keys() const override { return {}; }

private:
    fs::path m_root;
    std::vector<std::string> m_script_hashes;
};

std::mutex g_out_mutex;
std::atomic<int> g_echo_calls{0};
std::atomic<int> g_slow_calls{0};
std::atomic<int> g_slow_answered{0};

// Looks again every few milliseconds until `done` holds; the application's own time-out ends a
// wait that never does.
template <class F>
void wait_until(F done) {
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void write_line(const std::string& line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The call's arguments when they are a JSON object.
const fw::json* object_of(const fw::Call& call) {
    const fw::json* value = std::get_if<fw::json>(&call.args().payload());
    return value && value->is_object() ? value : nullptr;
}

Result<fw::Payload> digest_of(fw::Call& call) {
    const auto digest = [](std::string_view data) {
        std::uint32_t hash = 2166136261u;
        for (unsigned char c : data)
            hash = (hash ^ c) * 16777619u;
        return fw::json{{"size", data.size()}, {"fnv", hash}};
    };
    if (const auto* bytes = std::get_if<fw::Bytes>(&call.args().payload()))
        return fw::Payload(
            digest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    const fw::json* args = object_of(call);
    if (!args || !args->contains("data") || !args->at("data").is_string())
        return fail("digest needs data");
    fw::json out = digest(args->at("data").get_ref<const std::string&>());
    out["after"] = args->value("after", fw::json());
    return fw::Payload(std::move(out));
}

// The test back end's doubles, for "test_records".
fw::GtkBackendOptions g_doubles;

// The commands a test page calls, beside the application's dialog commands (so that a page
// reaches the dialogs the way the product does).
const fw::Command k_test_commands[] = {
    {"echo", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         ++g_echo_calls;
         const fw::json* args = object_of(call);
         if (!args || !args->contains("value"))
             return fail("echo needs a value");
         return args->at("value");
     }},
    {"echo_calls", fw::Runs::at_once,
     [](fw::Call&) -> Result<fw::json> { return fw::json(g_echo_calls.load()); }},
    {"slow_calls", fw::Runs::at_once,
     [](fw::Call&) -> Result<fw::json> { return fw::json(g_slow_calls.load()); }},
    {"fail", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         std::string text = args && args->contains("text") && args->at("text").is_string()
                                ? args->at("text").get<std::string>()
                                : "";
         return fail("boom: " + text);
     }},
    // Answers later from a worker, as long-running commands do; with "until_closed" only once
    // that window is gone, so the answer is certain to find it closed.
    {"slow_echo", fw::Runs::task,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         fw::json value = args && args->contains("value") ? args->at("value") : fw::json();
         std::string until_closed =
             args ? args->value("until_closed", std::string()) : std::string();
         ++g_slow_calls;
         if (until_closed.empty())
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
         else
             wait_until([&] { return !call.app().window(until_closed); });
         ++g_slow_answered;
         return value;
     }},
    // The dialog facility's multiple pick, from a worker as the chat's file tool asks it: the
    // chosen paths, or null when cancelled.
    {"pick_files", fw::Runs::task,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::FileDialogOptions options{
             .title = "Pick parts",
             .filters = {{.name = "STEP Files", .extensions = {"step"}}},
             .directory = std::nullopt,
             .file_name = std::nullopt};
         const auto window = call.window();
         auto picked = call.app().dialogs().pick_files(options, window ? &*window : nullptr);
         return picked ? fw::json(*picked) : fw::json(nullptr);
     }},
    {"size", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         if (const auto* bytes = std::get_if<fw::Bytes>(&call.args().payload()))
             return fw::json(bytes->size());
         const fw::json* args = object_of(call);
         if (!args || !args->contains("data") || !args->at("data").is_string())
             return fail("size needs data");
         return fw::json(args->at("data").get_ref<const std::string&>().size());
     }},
    // {size, fnv}: the length and FNV-1a hash of a byte argument or of the text "data", with
    // the text "after" that follows it, so that a large argument is seen to arrive intact.
    {"digest", fw::Runs::at_once, digest_of},
    {"bytes", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::Payload> {
         const fw::json* args = object_of(call);
         const std::size_t n = args && args->contains("n") ? args->at("n").get<std::size_t>() : 0;
         fw::Bytes bytes(n);
         for (std::size_t i = 0; i < n; ++i)
             bytes[i] = static_cast<std::uint8_t>(i % 251);
         return fw::Payload(std::move(bytes));
     }},
    {"text", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         const std::size_t n = args && args->contains("n") ? args->at("n").get<std::size_t>() : 0;
         return fw::json(std::string(n, 'x'));
     }},
    // {event, count}: that many events, payload {n: 0, 1, ...}, emitted at once from here.
    {"emit_burst", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         if (!args || !args->contains("event") || !args->contains("count"))
             return fail("emit_burst needs an event and a count");
         const std::string event = args->at("event").get<std::string>();
         const int count = args->at("count").get<int>();
         for (int i = 0; i < count; ++i)
             call.app().emit(event, fw::json{{"n", i}});
         return fw::json(nullptr);
     }},
    // {event, payload, hold_ui_ms}: with hold_ui_ms, a UI task holding the UI thread that long
    // is queued before the event; the answer given at once must still reach the page after it.
    {"emit", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         if (!args || !args->contains("event"))
             return fail("emit needs an event");
         if (const int hold = args->value("hold_ui_ms", 0); hold > 0) {
             call.app().post_to_ui(
                 [hold] { std::this_thread::sleep_for(std::chrono::milliseconds(hold)); });
         }
         call.app().emit(args->at("event").get<std::string>(),
                         args->contains("payload") ? args->at("payload") : fw::json());
         return fw::json(nullptr);
     }},
    // A file's text, or null while it does not exist (downloads land on disk later).
    {"file_text", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         const std::string path = args ? args->value("path", std::string()) : std::string();
         std::ifstream in(path, std::ios::binary);
         if (path.empty() || !in)
             return fw::json(nullptr);
         return fw::json(
             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
     }},
    {"test_records", fw::Runs::at_once,
     [](fw::Call&) -> Result<fw::json> { return fw::gtk_test_records(g_doubles); }},
    // Ends the application, from a worker, once the main window is gone and every slow answer
    // is on its way.
    {"exit_after_answers", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         fw::spawn([app = call.app()] {
             wait_until([&] { return !app.window("main") && g_slow_answered == g_slow_calls; });
             app.exit(0);
         });
         return fw::json(nullptr);
     }},
    {"report", fw::Runs::at_once,
     [](fw::Call& call) -> Result<fw::json> {
         const fw::json* args = object_of(call);
         fw::json line = args ? *args : fw::json::object();
         write_line(records::dump_json(line));
         if (line.contains("done") && line["done"] == true)
             call.app().exit(0);
         return fw::json(nullptr);
     }},
};

struct PagePolicy {
    std::optional<std::string> csp;
    std::vector<std::string> script_hashes;
};

fw::AppContext test_context(const fs::path& page, const std::string& url,
                            const std::string& second_window, bool at_max_size, PagePolicy policy) {
    fw::AppContext context;
    context.config.identity = {
        .product_name = "Velto", .version = "0.1.0", .identifier = "com.velto.gtktest"};
    fw::WindowSettings main;
    main.label = "main";
    main.url = url;
    main.title = "Velto";
    main.width = 1200;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    if (at_max_size) {
        main.max_width = main.width;
        main.max_height = main.height;
    }
    main.decorations = false;
    main.drag_drop_enabled = false;
    context.config.windows.push_back(main);
    if (!second_window.empty()) {
        const bool blank = second_window == "yes";
        fw::WindowSettings second;
        second.label = "second";
        second.url = blank ? "about:blank" : second_window;
        second.visible = !blank;
        context.config.windows.push_back(second);
    }
    context.config.plugins.push_back({"shell", fw::json{{"open", true}}});
    context.config.security.csp = std::move(policy.csp);
    context.assets = std::make_shared<FolderAssets>(page, std::move(policy.script_hashes));
    context.package.name = "Velto";
    context.package.version = {.major = 0, .minor = 1, .patch = 0, .pre = "", .build = ""};
    context.access_policy = &fw::app_access_policy();
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path page;
    int timeout = 60;
    std::string url = "index.html";
    std::string second_window;
    bool at_max_size = false;
    PagePolicy policy;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--page")
            page = argv[i + 1];
        else if (key == "--timeout")
            timeout = std::atoi(argv[i + 1]);
        else if (key == "--url")
            url = argv[i + 1];
        else if (key == "--second-window")
            second_window = argv[i + 1];
        else if (key == "--max-size")
            at_max_size = std::string_view(argv[i + 1]) == "yes";
        else if (key == "--csp")
            policy.csp = argv[i + 1];
        else if (key == "--script-hash")
            policy.script_hashes.emplace_back(argv[i + 1]);
    }
    if (page.empty()) {
        std::fprintf(stderr, "usage: %s --page <folder> [--timeout <seconds>]\n", argv[0]);
        return 2;
    }
    fw::prepare_gtk_process();
    fw::gtk_install_native_dialog_probe();
    const fw::GtkBackendOptions options = fw::gtk_test_options_from_environment();
    auto backend = fw::make_gtk_backend(options);
    g_doubles = options;
    auto built =
        fw::Builder()
            .plugin(fw::plugins::shell())
            .plugin(fw::plugins::dialog())
            .plugin(fw::plugins::fs())
            .plugin(fw::plugins::http())
            .plugin(fw::plugins::deep_link())
            .commands(k_test_commands)
            .commands(file_operations::file_commands())
            .build(test_context(page, url, second_window, at_max_size, std::move(policy)), backend);
    if (!built) {
        std::fprintf(stderr, "cannot build the application: %s\n", built.error().message.c_str());
        return 101;
    }
    fw::Application app = std::move(*built);
    // A page that never finishes must not hang a test run.
    std::thread([handle = app.handle(), timeout] {
        std::this_thread::sleep_for(std::chrono::seconds(timeout));
        std::fprintf(stderr, "test app: time-out after %d s\n", timeout);
        handle.exit(124);
    }).detach();
    return app.run();
}
