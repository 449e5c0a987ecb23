/*
 * Keeps shared objects in two maps, states by type and resources by number, each behind its own
 * mutex. Lookups hand out shared pointers, so a resource closed while in use lives until its last
 * user lets go.
 */
#include "framework/detail/holdings.hpp"

#include "framework/log.hpp"

namespace velto::fw {

void Holdings::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(m_state_mutex);
    auto [it, inserted] = m_states.emplace(type, std::move(state));
    if (!inserted)
        framework_log().warn("state {} is already managed; kept the first", type.name());
}

std::shared_ptr<void> Holdings::state(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

std::uint32_t Holdings::add_resource(std::shared_ptr<void> resource) {
    std::lock_guard lock(m_resource_mutex);
    // Counted under the lock, so two threads cannot draw the same id. Counting up first leaves 0
    // free, which the core answers for "no resource".
    const std::uint32_t id = ++m_next_resource;
    m_resources.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<void> Holdings::resource(std::uint32_t id) const {
    std::lock_guard lock(m_resource_mutex);
    auto it = m_resources.find(id);
    return it == m_resources.end() ? nullptr : it->second;
}

bool Holdings::close_resource(std::uint32_t id) {
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // resource's destructor runs with the mutex free.
    std::shared_ptr<void> closing;
    std::lock_guard lock(m_resource_mutex);
    auto it = m_resources.find(id);
    if (it == m_resources.end())
        return false;
    closing = std::move(it->second);
    m_resources.erase(it);
    return true;
}

}  // namespace velto::fw
