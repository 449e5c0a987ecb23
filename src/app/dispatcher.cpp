/*
 * Finds the handler for an invoked command by name. The constructor sorts usable entries into
 * buckets by name length, so a lookup compares only names of equal length. The buckets hold
 * pointers into the caller's tables, which must therefore outlive the dispatcher and stay unmoved.
 */
#include "app/dispatcher.hpp"

#include "platform/log.hpp"

namespace velto::app {

Dispatcher::Dispatcher(std::span<const fw::CommandTable> tables) {
    for (const auto& table : tables) {
        for (const auto& command : table) {
            if (command.name.empty() || command.name.size() > k_max_name || !command.handler) {
                velto::log("Velto").error(
                    "Command table entry `{}` ignored: bad name or no handler", command.name);
                continue;
            }
            if (find(command.name)) {
                velto::log("Velto").warn("Command `{}` is listed twice; the first entry serves",
                                         command.name);
                continue;
            }
            m_by_length[command.name.size()].push_back(&command);
            ++m_count;
        }
    }
}

const fw::Command* Dispatcher::find(std::string_view name) const noexcept {
    // The length is used as an index below, so it must be bounded first.
    if (name.empty() || name.size() > k_max_name)
        return nullptr;
    for (const fw::Command* command : m_by_length[name.size()])
        if (command->name == name)
            return command;
    return nullptr;
}

bool Dispatcher::dispatch(fw::Invocation&& invocation) const {
    const fw::Command* command = find(invocation.command());
    // An unknown name returns before the move, leaving the invocation intact for the caller to
    // answer.
    if (!command)
        return false;
    fw::run_command(*command, std::move(invocation));
    return true;
}

}  // namespace velto::app
