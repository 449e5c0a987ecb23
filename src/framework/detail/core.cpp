// GCC 12 at -O2 with sanitizers reports false maybe-uninitialized warnings inside std::variant
// moves; they are not about this file's code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "framework/detail/core.hpp"

#include <cxxabi.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "framework/command.hpp"
#include "framework/runtime.hpp"
#include "platform/regex.hpp"
#include "records/utf8.hpp"

namespace velto::fw {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view default_shell_open = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

std::string not_found(std::string_view command) {
    return "Command " + records::quoted_input(command) + " not found";
}

std::string not_allowed(std::string_view command) {
    return "Command " + records::quoted_input(command) + " not allowed by ACL";
}

bool is_local(std::string_view origin) {
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    return origin == content_origin;
}

}  // namespace

Core::Core(Backend& backend, AppContext context, std::vector<Plugin> plugins,
           std::vector<CommandTable> tables, SetupStep setup)
    : m_backend(backend),
      m_context(std::move(context)),
      m_plugins(std::move(plugins)),
      m_setup(std::move(setup)),
      m_fs_scope(m_context.access_policy ? *m_context.access_policy : app_access_policy(),
                 resolve_base_directories(m_context.config.identity.identifier)) {
    for (const auto& plugin : m_plugins)
        for (const auto& command : plugin.commands)
            m_commands.add(
                std::string(plugin_prefix) + plugin.name + "|" + std::string(command.name),
                command);
    for (const auto& table : tables)
        for (const auto& command : table)
            m_commands.add(std::string(command.name), command);
}

AppHandle Core::app_handle() const {
    return AppHandle(m_backend.shared_from_this());
}

bool Core::on_ui_thread() const {
    return m_ui_thread.load() == std::this_thread::get_id();
}

int Core::run() {
    return m_backend.run([this] { started(); });
}

void Core::started() {
    m_ui_thread.store(std::this_thread::get_id());
    auto app = app_handle();
    for (const auto& plugin : m_plugins) {
        if (!plugin.setup)
            continue;
        auto done = plugin.setup(app, m_context.config.plugin_settings(plugin.name));
        if (!done) {
            framework_log().error("plugin {} failed to start: {}", plugin.name,
                                  done.error().message);
            m_backend.exit(101);
            return;
        }
    }
    for (const auto& window : m_context.config.windows) {
        if (!window.create)
            continue;
        auto created = m_backend.create_window(window);
        if (!created) {
            framework_log().error("cannot create window {}: {}", window.label,
                                  created.error().message);
            m_backend.exit(101);
            return;
        }
    }
    if (m_setup) {
        Result<void> done = fail("the set-up step threw");
        try {
            done = m_setup(app);
        } catch (const std::exception& error) {
            done = fail(error.what());
        }
        if (!done) {
            framework_log().error("the application's set-up step failed: {}", done.error().message);
            m_backend.exit(101);
        }
    }
}

void Core::dispatch(InvokeRequest request, Responder responder) {
    const bool local = is_local(request.origin);
    Invocation invocation(std::move(request), std::move(responder), app_handle());
    const std::string& name = invocation.command();

    if (name.starts_with(plugin_prefix)) {
        const AccessPolicy& policy =
            m_context.access_policy ? *m_context.access_policy : app_access_policy();
        auto access = check_access(policy, {.command = name,
                                            .window_label = invocation.window_label(),
                                            .webview_label = invocation.webview_label(),
                                            .local = local});
        if (!access) {
            invocation.reject(std::move(access).error().message);
            return;
        }
    } else if (!local || invocation.window_label() != "main") {
        // Application commands: only the application's own content in its main window.
        invocation.reject(not_allowed(name));
        return;
    }
    const Command* command = m_commands.find(name);
    if (!command) {
        invocation.reject(not_found(name));
        return;
    }
    run_command(*command, std::move(invocation));
}

void Core::emit(std::string_view event, json payload, std::optional<std::string> target) {
    bool post = false;
    {
        std::lock_guard lock(m_event_mutex);
        m_events.push_back(Event{.name = std::string(event),
                                 .payload = std::move(payload),
                                 .id = ++m_next_event_id,
                                 .target = std::move(target)});
        if (!m_drain_posted) {
            m_drain_posted = true;
            post = true;
        }
    }
    // Always through the UI queue, also from the UI thread: the page is never re-entered
    // from inside the emitting code.
    if (post)
        m_backend.post_to_ui([this] { drain_events(); });
}

void Core::drain_events() {
    std::deque<Event> batch;
    {
        std::lock_guard lock(m_event_mutex);
        batch.swap(m_events);
        m_drain_posted = false;
    }
    m_backend.deliver_events(batch);
}

void Core::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(m_state_mutex);
    auto [it, inserted] = m_states.emplace(type, std::move(state));
    if (!inserted)
        framework_log().warn("state {} is already managed; kept the first", type.name());
}

std::shared_ptr<void> Core::state(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

std::uint32_t Core::add_resource(std::shared_ptr<void> resource) {
    std::lock_guard lock(m_resource_mutex);
    const std::uint32_t id = ++m_next_resource;
    m_resources.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<void> Core::resource(std::uint32_t id) const {
    std::lock_guard lock(m_resource_mutex);
    auto it = m_resources.find(id);
    return it == m_resources.end() ? nullptr : it->second;
}

bool Core::close_resource(std::uint32_t id) {
    std::shared_ptr<void> closing;
    std::lock_guard lock(m_resource_mutex);
    auto it = m_resources.find(id);
    if (it == m_resources.end())
        return false;
    closing = std::move(it->second);
    m_resources.erase(it);
    return true;
}

void Core::clear_states() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    std::unordered_map<std::uint32_t, std::shared_ptr<void>> resources;
    {
        std::lock_guard lock(m_state_mutex);
        states.swap(m_states);
    }
    {
        std::lock_guard lock(m_resource_mutex);
        resources.swap(m_resources);
    }
}

Result<void> Core::window_action(std::string_view label, WindowAction action) const {
    std::string owned(label);
    return on_ui<void>([this, owned, action] { return m_backend.window_action(owned, action); });
}

Result<WindowState> Core::window_state(std::string_view label) const {
    std::string owned(label);
    return on_ui<WindowState>([this, owned] { return m_backend.window_state(owned); });
}

Result<void> Core::open_external(std::string_view target) const {
    const json& settings = m_context.config.plugin_settings("shell");
    std::string pattern;
    if (settings.is_object() && settings.contains("open")) {
        const json& open = settings["open"];
        if (open.is_boolean() && open.get<bool>())
            pattern = default_shell_open;
        if (open.is_string())
            pattern = open.get<std::string>();
    }
    const auto refused = [&] {
        return fail("opening " + records::quoted_input(target) + " is not allowed");
    };
    if (pattern.empty())
        return refused();
    // A pattern that does not compile, or a match the matcher gives up on, allows nothing.
    auto matched = platform::Regex::compile(pattern).and_then(
        [&](const platform::Regex& regex) { return regex.search(target); });
    if (!matched) {
        framework_log().warn("the shell's open pattern could not be applied: {}",
                             matched.error().message);
        return refused();
    }
    if (!*matched)
        return refused();
    return m_backend.open_external(target);
}

// --- Backend ------------------------------------------------------------------------------

Backend::Backend() = default;
Backend::~Backend() = default;

void Backend::attach(std::unique_ptr<Core> core) {
    m_core = std::move(core);
}

void Backend::dispatch(InvokeRequest request, Responder responder) {
    m_core->dispatch(std::move(request), std::move(responder));
}

std::optional<ServedAsset> Backend::serve(std::string_view request_path) const {
    const auto& assets = m_core->context().assets;
    if (!assets)
        return std::nullopt;
    return serve_asset(*assets, request_path);
}

std::optional<std::string> Backend::content_policy(const ServedAsset& served) const {
    const auto& context = m_core->context();
    if (!context.config.security.csp || !served.content_type.starts_with("text/html"))
        return std::nullopt;
    std::vector<std::string_view> hashes;
    if (context.assets)
        hashes = context.assets->csp_hashes(served.key);
    return policy_with_script_hashes(*context.config.security.csp, hashes);
}

void Backend::emit_to_window(std::string_view label, std::string_view event, json payload) {
    m_core->emit(event, std::move(payload), std::string(label));
}

const AppContext& Backend::context() const {
    return m_core->context();
}

AppHandle Backend::app_handle() {
    return AppHandle(shared_from_this());
}

// --- AppHandle and Window -----------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}

void AppHandle::emit(std::string_view event, json payload) const {
    m_backend->core().emit(event, std::move(payload), std::nullopt);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    auto labels = m_backend->core().on_ui<std::vector<std::string>>([backend = m_backend] {
        return Result<std::vector<std::string>>(backend->window_labels());
    });
    if (!labels)
        return std::nullopt;
    if (std::find(labels->begin(), labels->end(), label) == labels->end())
        return std::nullopt;
    return Window(m_backend, std::string(label));
}

Dialogs& AppHandle::dialogs() const {
    return m_backend->dialogs();
}

Result<void> AppHandle::open_external(std::string_view target) const {
    return m_backend->core().open_external(target);
}

void AppHandle::post_to_ui(std::function<void()> task) const {
    m_backend->post_to_ui(std::move(task));
}

void AppHandle::exit(int code) const {
    m_backend->exit(code);
}

json AppHandle::plugin_settings(std::string_view plugin) const {
    if (!m_backend)
        return nullptr;
    return m_backend->context().config.plugin_settings(plugin);
}

std::string AppHandle::package_version() const {
    if (!m_backend)
        return {};
    return m_backend->context().package.version.text();
}

const std::shared_ptr<Backend>& backend_of(const AppHandle& app) {
    return app.m_backend;
}

void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> state) const {
    m_backend->core().manage(type, std::move(state));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    return m_backend->core().state(type);
}

Window::Window(std::shared_ptr<Backend> backend, std::string label)
    : m_backend(std::move(backend)), m_label(std::move(label)) {}

Result<bool> Window::is_maximized() const {
    return m_backend->core().window_state(m_label).transform(
        [](const WindowState& state) { return state.maximized; });
}

Result<void> Window::maximize() const {
    return m_backend->core().window_action(m_label, WindowAction::maximize);
}
Result<void> Window::unmaximize() const {
    return m_backend->core().window_action(m_label, WindowAction::unmaximize);
}
Result<void> Window::minimize() const {
    return m_backend->core().window_action(m_label, WindowAction::minimize);
}
Result<void> Window::close() const {
    return m_backend->core().window_action(m_label, WindowAction::close);
}
Result<void> Window::show() const {
    return m_backend->core().window_action(m_label, WindowAction::show);
}
Result<void> Window::set_focus() const {
    return m_backend->core().window_action(m_label, WindowAction::set_focus);
}
Result<void> Window::set_always_on_top(bool on_top) const {
    return m_backend->core().window_action(
        m_label, on_top ? WindowAction::set_always_on_top : WindowAction::unset_always_on_top);
}

// --- Builder and Application --------------------------------------------------------------

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

Builder& Builder::commands(CommandTable table) {
    m_tables.push_back(table);
    return *this;
}

Result<Application> Builder::build(AppContext context, std::shared_ptr<Backend> backend) {
    if (!backend)
        return fail("no back end to run the application on");
    std::vector<Plugin> plugins = core_plugins();
    for (auto& plugin : m_plugins)
        plugins.push_back(std::move(plugin));
    m_plugins.clear();
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        for (std::size_t j = i + 1; j < plugins.size(); ++j) {
            if (plugins[i].name == plugins[j].name) {
                return fail("plugin " + plugins[i].name + " was added twice");
            }
        }
    }
    if (!context.access_policy)
        context.access_policy = &app_access_policy();
    backend->attach(std::make_unique<Core>(*backend, std::move(context), std::move(plugins),
                                           std::move(m_tables), std::move(m_setup)));
    return Application(std::move(backend));
}

Application::Application(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() {
    // Managed states often hold an application handle: without this the states and the back
    // end would keep each other alive.
    if (m_backend)
        m_backend->core().clear_states();
}

int Application::run() {
    return m_backend->core().run();
}

AppHandle Application::handle() const {
    return AppHandle(m_backend);
}

// --- AppConfig, SemVer --------------------------------------------------------------------

const json& AppConfig::plugin_settings(std::string_view plugin) const {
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

// --- Call (command.hpp) -------------------------------------------------------------------

namespace {
std::string demangle(std::string_view mangled) {
    int status = 0;
    std::string name(mangled);
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && plain) {
        name = plain;
    }
    std::free(plain);
    return name;
}
}  // namespace

Call::Call(std::string_view command, const Payload& payload, AppHandle app,
           std::optional<Window> window, HeldState held, const Headers* headers)
    : m_command(command),
      m_args(command, payload),
      m_app(std::move(app)),
      m_window(std::move(window)),
      m_held(std::move(held)),
      m_headers(headers) {}

const Headers& Call::headers() const {
    static const Headers none;
    return m_headers ? *m_headers : none;
}

Result<Window> Call::window() const {
    if (m_window)
        return *m_window;
    return fail("command " + std::string(m_command) + " was not called from a window's webview");
}

Error Call::state_not_managed(std::string_view key, std::string_view type) const {
    return fail("state not managed for argument `" + std::string(key) + "` of command `" +
                std::string(m_command) + "`: " + demangle(type) +
                " must be registered with manage() before the command is used");
}

}  // namespace velto::fw
