#pragma once
// Finds a command by the exact name a page calls it with: "plugin:<plugin>|<name>" for a
// plugin's, the bare name for the application's. Names are grouped by length, so a lookup is
// one length test and a few byte-for-byte comparisons, with no allocation.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.hpp"

namespace velto::fw {

class CommandIndex {
public:
    static constexpr std::size_t k_max_name = 96;

    // An entry without a name (or with a longer one) or without a handler is ignored, and so
    // is a later entry of a name already present; both are logged. `command` must outlive the
    // index.
    void add(std::string name, const Command& command);

    const Command* find(std::string_view name) const noexcept;
    std::size_t size() const noexcept { return m_count; }

private:
    struct Entry {
        std::string name;
        const Command* command;
    };
    std::array<std::vector<Entry>, k_max_name + 1> m_by_length;
    std::size_t m_count = 0;
};

}  // namespace velto::fw
