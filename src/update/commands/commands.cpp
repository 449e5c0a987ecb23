/*
 * Offers the update check and the installation to the page as two commands run as tasks, and turns
 * their results into JSON. Errors from either go back to the caller.
 */
#include "update/commands/commands.hpp"

#include "update/commands/check.hpp"
#include "update/commands/install.hpp"

namespace velto::update {
namespace {

Result<fw::json> check_command(fw::Call& call) {
    const std::string running = call.app().package_version();
    VELTO_TRY(outcome, check_for_updates(running));
    // Finding no newer release is a success; the page sees it as JSON null.
    if (!outcome)
        return fw::json(nullptr);
    return records::to_json(*outcome);
}

Result<fw::json> install_command(fw::Call& call) {
    VELTO_TRY(info, call.args().read<records::UpdateInfo>("updateInfo"));
    VELTO_TRY(install_update(info, call.app()));
    return fw::json(nullptr);
}

const fw::Command commands[] = {
    {"check_for_updates", fw::Runs::task, check_command},
    {"install_update", fw::Runs::task, install_command},
};

}  // namespace

fw::CommandTable update_commands() {
    return commands;
}

}  // namespace velto::update
