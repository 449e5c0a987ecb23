#include "auth_server/commands.hpp"

#include "auth_server/auth_server_state.hpp"
#include "auth_server/exchange.hpp"
#include "auth_server/log.hpp"
#include "auth_server/routes.hpp"
#include "auth_server/server.hpp"
#include "build_settings.hpp"
#include "links/deep_link.hpp"

namespace velto::auth_server {
namespace {

using fw::Call;

constexpr std::string_view configured_authority = build::authority;
constexpr std::string_view authority_refused =
    "Token exchange refused: the authority is not this application's sign-in authority";

std::string callback_url(std::uint16_t port) {
    return "http://localhost:" + std::to_string(port) + "/callback";
}

// Waits for a taken-out serving task and logs how it ended. `stopped` is the line of a normal
// end (none when the caller only clears a task that ended by itself).
void await_task(std::optional<ServerTask>& task, bool log_normal_end) {
    if (!task)
        return;
    auto ended = task->join();
    task.reset();
    if (!ended)
        log().warn("Error waiting for auth server to stop: {}", ended.error().message);
    else if (log_normal_end)
        log().info("Auth server stopped successfully");
}

// A serving task that ended by itself left its sender behind: clears both slots, so the start
// that found them begins afresh instead of answering for a server that no longer listens.
void clear_stale_server(AuthServerState& record) {
    {
        auto tx = record.shutdown_tx->lock();
        tx->reset();
    }
    log().warn("Auth server already shut down");
    std::optional<ServerTask> task;
    {
        auto handle = record.server_handle->lock();
        if (*handle)
            task.emplace(std::move(**handle));
        handle->reset();
    }
    await_task(task, false);
}

Result<json> start_auth_server(Call& call) {
    VELTO_TRY(shared, call.state<SharedAuthServerState>());
    auto record = shared->lock();
    const std::uint16_t port = record->port;

    bool holds_sender = false;
    bool alive = false;
    {
        auto tx = record->shutdown_tx->lock();
        holds_sender = tx->has_value();
        alive = holds_sender && (*tx)->receiver_alive();
    }
    if (alive) {
        log().info("Auth server is already running on port {}", port);
        return json(callback_url(port));
    }
    if (holds_sender)
        clear_stale_server(*record);

    log().info("Starting OAuth callback server on port {}", port);
    auto [sender, receiver] = shutdown_channel();
    {
        auto tx = record->shutdown_tx->lock();
        tx->emplace(std::move(sender));
    }

    auto fail_start = [&](const std::string& text, bool in_use) -> Error {
        log().error("Failed to start auth server: {}", text);
        {
            auto tx = record->shutdown_tx->lock();
            tx->reset();
        }
        if (in_use)
            return fail("Port " + std::to_string(port) +
                        " is already in use. Please close any application using this port and "
                        "try again.");
        return fail("Failed to start auth server: " + text);
    };

    auto scheme = links::sign_in_scheme(call.app());
    if (!scheme)
        return fail_start("no sign-in deep-link scheme is configured", false);
    Routes routes{std::make_shared<const std::string>(success_page(*scheme + "://auth"))};

    auto bound = BoundServer::bind(port, std::move(routes));
    if (!bound) {
        // The receiver goes before the slot is emptied, so dropping the sender signals no one.
        { auto dropped = std::move(receiver); }
        return fail_start(bound.error().text, bound.error().address_in_use);
    }
    std::shared_ptr<BoundServer> server = std::move(bound).value();
    log().info("Auth server bound to {}", server->local_address());

    auto task_receiver = std::make_shared<ShutdownReceiver>(std::move(receiver));
    ServerTask task(
        [server, task_receiver]() mutable { server->serve(std::move(*task_receiver)); });
    {
        auto handle = record->server_handle->lock();
        handle->emplace(std::move(task));
    }
    log().info("OAuth callback server started successfully on port {}", port);
    return json(callback_url(port));
}

Result<json> stop_auth_server(Call& call) {
    VELTO_TRY(shared, call.state<SharedAuthServerState>());
    auto record = shared->lock();
    log().info("Stopping OAuth callback server...");
    {
        auto tx = record->shutdown_tx->lock();
        std::optional<ShutdownSender> sender = std::move(*tx);
        tx->reset();
        if (sender) {
            if (sender->send())
                log().info("Shutdown signal sent to auth server");
            else
                log().warn("Auth server already shut down");
        }
    }
    std::optional<ServerTask> task;
    auto handle = record->server_handle->lock();
    if (*handle)
        task.emplace(std::move(**handle));
    handle->reset();
    await_task(task, true);
    return json(nullptr);
}

Result<json> is_auth_server_running(Call& call) {
    VELTO_TRY(shared, call.state<SharedAuthServerState>());
    auto record = shared->lock();
    auto tx = record->shutdown_tx->lock();
    // A task that ended by itself no longer counts: nothing listens any more.
    return json(tx->has_value() && (*tx)->receiver_alive());
}

Result<json> get_auth_callback_url(Call& call) {
    VELTO_TRY(shared, call.state<SharedAuthServerState>());
    auto record = shared->lock();
    return json(callback_url(record->port));
}

Result<json> exchange_auth_code(Call& call) {
    const auto& args = call.args();
    TokenRequest request;
    std::pair<std::string_view, std::string*> fields[] = {
        {"authority", &request.authority}, {"clientId", &request.client_id},
        {"code", &request.code},           {"redirectUri", &request.redirect_uri},
        {"scope", &request.scope},         {"codeVerifier", &request.code_verifier},
    };
    for (auto& [key, target] : fields) {
        VELTO_TRY(text, args.read<std::string>(key));
        *target = std::move(text);
    }
    // The page names the authority, but the code and its verifier go only to the one this
    // application is registered with: a page made to name another would hand them over.
    if (request.authority != configured_authority) {
        log().error("Token exchange refused for an authority other than the configured one");
        return fail(std::string(authority_refused));
    }
    return exchange_code_for_tokens(std::move(request));
}

const fw::Command commands[] = {
    {"start_auth_server", fw::Runs::task, start_auth_server},
    {"stop_auth_server", fw::Runs::task, stop_auth_server},
    {"is_auth_server_running", fw::Runs::task, is_auth_server_running},
    {"get_auth_callback_url", fw::Runs::task, get_auth_callback_url},
    {"exchange_auth_code", fw::Runs::task, exchange_auth_code},
};

}  // namespace

fw::CommandTable auth_server_commands() {
    return commands;
}

}  // namespace velto::auth_server
