#pragma once
// Routes a page's command by exact name to its handler. The index is built once from the
// subsystems' tables: names grouped by length, so a lookup is one length test and a few
// byte-for-byte comparisons, with no allocation.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "framework/command.hpp"
#include "framework/invoke.hpp"

namespace velto::app {

class Dispatcher {
public:
    static constexpr std::size_t k_max_name = 64;

    // Later duplicates of a name are ignored (and logged). The tables' entries must outlive
    // the dispatcher (they are static tables).
    explicit Dispatcher(std::span<const fw::CommandTable> tables);

    const fw::Command* find(std::string_view name) const noexcept;

    // The application's command handler: a known name runs ("at once" on this thread, the
    // others as a task, reading their arguments there) and answers true; an unknown name
    // answers false and the framework rejects the call.
    bool dispatch(fw::Invocation&& invocation) const;

    std::size_t size() const noexcept { return m_count; }

private:
    std::array<std::vector<const fw::Command*>, k_max_name + 1> m_by_length;
    std::size_t m_count = 0;
};

}  // namespace velto::app
