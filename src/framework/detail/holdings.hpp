#pragma once
// What an application holds for its users while it lives: the managed states, one per type, and
// the objects the page holds by id (open files, line readers). The application owns it alone;
// the core reaches it through a weak reference. Managed states often hold a handle of the
// application, which keeps the core alive: held by the core they would keep themselves alive,
// held here they go with the application.

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velto::fw {

class Holdings {
public:
    // The first state of a type is kept; a second is let go with a warning.
    void manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type) const;

    // Ids count from 1.
    std::uint32_t add_resource(std::shared_ptr<void> resource);
    std::shared_ptr<void> resource(std::uint32_t id) const;
    bool close_resource(std::uint32_t id);

private:
    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    mutable std::mutex m_resource_mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<void>> m_resources;
    std::uint32_t m_next_resource = 0;
};

}  // namespace velto::fw
