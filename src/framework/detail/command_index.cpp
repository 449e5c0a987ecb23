/*
 * Sorts commands into one bucket per name length, so that a lookup compares a five-letter name
 * with other five-letter names alone. `add` uses `find` as its duplicate test.
 */
#include "framework/detail/command_index.hpp"

#include "framework/log.hpp"

namespace velto::fw {

void CommandIndex::add(std::string name, const Command& command) {
    // The command's own name is tested for emptiness, since a plugin's full name holds a prefix
    // even when the command has no name.
    if (command.name.empty() || name.size() > k_max_name || !command.handler) {
        framework_log().error("Command table entry `{}` ignored: bad name or no handler", name);
        return;
    }
    if (find(name)) {
        framework_log().warn("Command `{}` is listed twice; the first entry serves", name);
        return;
    }
    // Read before `name` is moved from in the next statement.
    const std::size_t length = name.size();
    m_by_length[length].push_back(Entry{.name = std::move(name), .command = &command});
    ++m_count;
}

const Command* CommandIndex::find(std::string_view name) const noexcept {
    // Keeps the index below inside the array: 96 is the last bucket.
    if (name.empty() || name.size() > k_max_name)
        return nullptr;
    for (const Entry& entry : m_by_length[name.size()])
        if (entry.name == name)
            return entry.command;
    return nullptr;
}

}  // namespace velto::fw
