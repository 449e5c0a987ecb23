#include "update/commands/commands.hpp"

#include "update/commands/check.hpp"
#include "update/commands/install.hpp"

namespace velto::update {
namespace {

Result<fw::json> check_command(fw::Call& call) {
    const std::string running = call.app().package_version();
    auto outcome = check_for_updates(running);
    if (!outcome)
        return std::move(outcome).error();
    if (!*outcome)
        return fw::json(nullptr);
    return records::to_json(**outcome);
}

Result<fw::json> install_command(fw::Call& call) {
    auto info = call.args().record<records::UpdateInfo>("updateInfo");
    if (!info)
        return std::move(info).error();
    if (auto installed = install_update(*info, call.app()); !installed)
        return std::move(installed).error();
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
