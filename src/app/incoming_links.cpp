/*
 * Turns command-line arguments that are deep links into page events. The start-up path also keeps
 * a link in the shared state, while the second-launch path emits only and brings the main window
 * forward. A second launch forwards its whole argument list first, links or not.
 */
#include "app/incoming_links.hpp"

#include "links/deep_link.hpp"
#include "platform/log.hpp"

namespace velto::app {

Result<void> emit_deep_link_received(const fw::AppHandle& app, std::string_view link) {
    app.emit("deep-link-received", fw::json(std::string(link)));
    return {};
}

void handle_startup_deep_link(const std::vector<std::string>& args, StartupDeepLinkState& state,
                              const fw::AppHandle& app) {
    auto& logger = velto::log("Velto");
    for (const auto& arg : args) {
        if (!links::is_deep_link(arg))
            continue;
        logger.info("Deep link detected at startup");
        if (links::is_sign_in_link(arg)) {
            // Each match overwrites the one before, so of two sign-in links the later one stays in
            // the state. The lock is a temporary, released before the emit.
            state.lock()->link = arg;
            (void)emit_deep_link_received(app, arg);
        } else if (links::is_auth_callback(arg)) {
            state.lock()->link = arg;
            logger.info("Auth callback received");
        }
    }
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args,
                        std::string_view) {
    auto& logger = velto::log("Velto");
    logger.info("Single instance callback triggered");
    fw::json list = fw::json::array();
    for (const auto& arg : args)
        list.push_back(arg);
    app.emit("single-instance-args", std::move(list));
    for (const auto& arg : args) {
        if (!links::is_deep_link(arg))
            continue;
        logger.info("Deep link detected in existing instance");
        // A failed emit is only logged: the window still gets the focus and later arguments are
        // still handled.
        if (auto emitted = emit_deep_link_received(app, arg); !emitted)
            logger.error("Failed to emit deep-link-received event: {}", emitted.error().message);
        if (auto window = app.window("main"))
            (void)window->set_focus();
    }
}

}  // namespace velto::app
