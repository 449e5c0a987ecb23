#pragma once
// The application handle: what the subsystems see of the running application, its windows,
// managed state, events and the dialog and shell services. Back ends live behind it.

#include <any>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/window.hpp"
#include "records/result.hpp"

namespace velto::fw {

using json = nlohmann::json;

class Core;     // the framework's core, private to the framework
class Dialogs;  // dialog_service.hpp

// The running application. Copies share one application; every member is thread-safe.
//
// A handle keeps the core and the back end alive (not the managed states: they go with the
// Application), so it stays safe to use from a task that outlives the application: its
// events then go nowhere, no state is found, and what needs the event loop answers its error.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<Core> core);

    // Queues an event for every window; never re-enters the page from the calling thread.
    void emit(std::string_view event, json payload) const;

    std::optional<Window> window(std::string_view label) const;
    Dialogs& dialogs() const;
    // Opens a URL or path with the system's handler (the shell plugin, with its allow-list).
    Result<void> open_external(std::string_view target) const;
    // Runs `task` on the UI thread later.
    void post_to_ui(std::function<void()> task) const;
    // Ends the event loop; the process exits with `code`.
    void exit(int code) const;

    // Managed state: one object per type, registered once, shared for the app's lifetime.
    template <class S>
    void manage(std::shared_ptr<S> state) const {
        manage_any(std::type_index(typeid(S)), std::move(state));
    }
    template <class S>
    std::shared_ptr<S> try_state() const {
        auto any = state_any(std::type_index(typeid(S)));
        return any ? std::static_pointer_cast<S>(any) : nullptr;
    }

    // The plugin's entry in the application's configuration (null when none).
    json plugin_settings(std::string_view plugin) const;
    // The application's package version from its configuration (empty when none).
    std::string package_version() const;

private:
    // The core stays inside the framework: its own parts reach it through core_of.
    friend const std::shared_ptr<Core>& core_of(const AppHandle& app);

    void manage_any(std::type_index type, std::shared_ptr<void> state) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<Core> m_core;
};

}  // namespace velto::fw
