// GCC 12 at -O2 with sanitizers reports false maybe-uninitialized warnings inside std::variant
// moves; they are not about this file's code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "framework/detail/core.hpp"

#include <spdlog/spdlog.h>

#include "framework/command.hpp"
#include "platform/regex.hpp"
#include "records/char_class.hpp"
#include "records/utf8.hpp"

namespace velto::fw {

namespace {

// The constructor builds plugin names with this prefix and `dispatch` tests for it, so both must
// use the same text. It decides whether the access policy or the main-window rule applies.
constexpr std::string_view plugin_prefix = "plugin:";
// Used when the shell's "open" setting is `true`. The closing `.+` wants one more character after
// the first word character: "tel:55" matches, "tel:5" does not.
constexpr std::string_view default_shell_open = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

std::string not_found(std::string_view command) {
    return "Command " + records::quoted_input(command) + " not found";
}

// Drops all trailing slashes before an exact comparison, so an origin followed by a path is not
// local. The emptiness test stops the loop for an origin made of slashes alone.
bool is_local(std::string_view origin) {
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    return origin == content_origin;
}

}  // namespace

// `m_fs_scope` reads its policy and identifier from `m_context`, so the class must keep declaring
// `m_context` before it. The index takes the addresses of the commands inside `m_plugins`, so that
// list must not be changed once this has run.
Core::Core(std::shared_ptr<Backend> backend, std::weak_ptr<Holdings> holdings, AppContext context,
           std::vector<Plugin> plugins, std::vector<CommandTable> tables, SetupStep setup)
    : m_backend(std::move(backend)),
      m_holdings(std::move(holdings)),
      m_context(std::move(context)),
      m_plugins(std::move(plugins)),
      m_setup(std::move(setup)),
      m_fs_scope(m_context.access_policy ? *m_context.access_policy : app_access_policy(),
                 resolve_base_directories(m_context.config.identity.identifier)) {
    // A command `listen` of a plugin `event` is indexed as "plugin:event|listen". Plugins go in
    // before the application's tables, and as the first entry of a name serves, a table cannot
    // replace a plugin's command.
    for (const auto& plugin : m_plugins)
        for (const auto& command : plugin.commands)
            m_commands.add(
                std::string(plugin_prefix) + plugin.name + "|" + std::string(command.name),
                command);
    for (const auto& table : tables)
        for (const auto& command : table)
            m_commands.add(std::string(command.name), command);
}

// Needs a shared pointer that already owns the core, so it cannot be called from the constructor.
AppHandle Core::app_handle() {
    return AppHandle(shared_from_this());
}

// Before `started` and after `run` the stored id is the default one, which belongs to no running
// thread, so the answer is then false for every caller.
bool Core::on_ui_thread() const {
    return m_ui_thread.load() == std::this_thread::get_id();
}

int Core::run() {
    const int code = m_backend->run(*this, [this] { started(); });
    // A later thread may carry the ended UI thread's id.
    m_ui_thread.store(std::thread::id());
    return code;
}

// Works in a fixed order: the plugins' set-ups, the configured windows, then the application's
// set-up step, which can therefore count on its windows. The first failure is logged, asks the
// back end to exit with code 101 and skips what is left.
void Core::started() {
    // Must come first: set-up code that reaches `on_ui` would otherwise post a task and wait for
    // it on the very thread that has to run it.
    m_ui_thread.store(std::this_thread::get_id());
    auto app = app_handle();
    for (const auto& plugin : m_plugins) {
        if (!plugin.setup)
            continue;
        auto done = plugin.setup(app, m_context.config.plugin_settings(plugin.name));
        if (!done) {
            framework_log().error("plugin {} failed to start: {}", plugin.name,
                                  done.error().message);
            m_backend->exit(101);
            return;
        }
    }
    for (const auto& window : m_context.config.windows) {
        if (!window.create)
            continue;
        auto created = m_backend->create_window(window);
        if (!created) {
            framework_log().error("cannot create window {}: {}", window.label,
                                  created.error().message);
            m_backend->exit(101);
            return;
        }
    }
    if (m_setup) {
        Result<void> done = fail("the set-up step threw");
        try {
            done = m_setup(app);
        } catch (const std::exception& error) {
            // An exception becomes an ordinary failure, so a step that throws ends with the same
            // log line and exit code as one that returns an error.
            done = fail(error.what());
        }
        if (!done) {
            framework_log().error("the application's set-up step failed: {}", done.error().message);
            m_backend->exit(101);
        }
    }
}

// The invocation takes over request and responder. Each refusal answers through it and returns; a
// call that passes is moved on to `run_command`.
void Core::dispatch(InvokeRequest request, Responder responder) {
    // Worked out before the request is moved into the invocation.
    const bool local = is_local(request.origin);
    Invocation invocation(std::move(request), std::move(responder), app_handle());
    const std::string& name = invocation.command();

    // The access decision comes before the lookup, so a refused call gets the refusal whether or
    // not such a command exists.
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
        invocation.reject(command_refused(name).message);
        return;
    }
    const Command* command = m_commands.find(name);
    if (!command) {
        invocation.reject(not_found(name));
        return;
    }
    run_command(*command, std::move(invocation));
}

std::optional<ServedAsset> Core::serve(std::string_view request_path) const {
    const auto& assets = m_context.assets;
    if (!assets)
        return std::nullopt;
    return serve_asset(*assets, request_path);
}

std::optional<std::string> Core::content_policy(const ServedAsset& served) const {
    if (!m_context.config.security.csp || !served.content_type.starts_with("text/html"))
        return std::nullopt;
    std::vector<std::string_view> hashes;
    // An application without an asset table still gets its configured policy, with no hashes
    // added.
    if (m_context.assets)
        hashes = m_context.assets->csp_hashes(served.key);
    return policy_with_script_hashes(*m_context.config.security.csp, hashes);
}

void Core::emit_to_window(std::string_view label, std::string_view event, json payload) {
    emit(event, std::move(payload), std::string(label));
}

// Can be called from any thread. At most one drain is pending at a time: three events emitted
// before the UI thread gets to it cost one posted task and arrive as one batch of three.
void Core::emit(std::string_view event, json payload, std::optional<std::string> target) {
    bool post = false;
    {
        std::lock_guard lock(m_event_mutex);
        // The id is drawn under the same lock as the push, so queue order and id order agree. The
        // first event gets id 1.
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
        m_backend->post_to_ui([this] { drain_events(); });
}

// The queue is emptied and the flag cleared under one lock, so an event emitted afterwards posts a
// new drain and none is left waiting. Delivery happens outside the lock, because code it reaches
// may call `emit`, which takes the same mutex.
void Core::drain_events() {
    std::deque<Event> batch;
    {
        std::lock_guard lock(m_event_mutex);
        batch.swap(m_events);
        m_drain_posted = false;
    }
    m_backend->deliver_events(batch);
}

void Core::manage(std::type_index type, std::shared_ptr<void> state) {
    // The locked pointer keeps the holdings alive until the call is done, even if the application
    // lets go of them meanwhile.
    if (auto holdings = m_holdings.lock())
        holdings->manage(type, std::move(state));
}

std::shared_ptr<void> Core::state(std::type_index type) const {
    auto holdings = m_holdings.lock();
    return holdings ? holdings->state(type) : nullptr;
}

std::uint32_t Core::add_resource(std::shared_ptr<void> resource) {
    auto holdings = m_holdings.lock();
    return holdings ? holdings->add_resource(std::move(resource)) : 0;
}

std::shared_ptr<void> Core::resource(std::uint32_t id) const {
    auto holdings = m_holdings.lock();
    return holdings ? holdings->resource(id) : nullptr;
}

bool Core::close_resource(std::uint32_t id) {
    auto holdings = m_holdings.lock();
    return holdings && holdings->close_resource(id);
}

// Called from a worker, this blocks until the UI thread has run the action, so the worker must not
// hold a lock that UI code may want.
Result<void> Core::window_action(std::string_view label, WindowAction action) const {
    std::string owned(label);
    return on_ui<void>([this, owned, action] { return m_backend->window_action(owned, action); });
}

Result<WindowState> Core::window_state(std::string_view label) const {
    std::string owned(label);
    return on_ui<WindowState>([this, owned] { return m_backend->window_state(owned); });
}

// The "open" setting decides: `true` selects the default pattern and a string is the pattern
// itself. A missing key, `false` or another type leaves the pattern empty, which refuses every
// target.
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
    // One text answers each refusal below; why a pattern could not be applied goes to the log
    // only.
    const auto refused = [&] {
        return fail("opening " + records::quoted_input(target) + " is not allowed");
    };
    // The desktop takes the target as a C string and a line of text: a NUL would cut it short
    // of what the pattern saw, a line break or other control character change its meaning.
    if (pattern.empty() || records::has_unicode_control(target))
        return refused();
    // A pattern that does not compile, or a match the matcher gives up on, allows nothing.
    auto matched = platform::Regex::compile(pattern).and_then(
        [&](const platform::Regex& regex) { return regex.search(target); });
    if (!matched) {
        framework_log().warn("the shell's open pattern could not be applied: {}",
                             matched.error().message);
        return refused();
    }
    // Two levels: `matched` tells whether the pattern could be applied, `*matched` whether it
    // accepted the target.
    if (!*matched)
        return refused();
    return m_backend->open_external(target);
}

}  // namespace velto::fw
