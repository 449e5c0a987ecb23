#pragma once
// Assembling and running an application: plugins in order, the application's command tables,
// the set-up step, then build with a context and a back end, and run the event loop.

#include <memory>
#include <vector>

#include "framework/application.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"
#include "records/result.hpp"

namespace velto::fw {

class Backend;

class Builder {
public:
    Builder& plugin(Plugin plugin);
    // The application's own commands, called by their names from its own content in its main
    // window. The table's entries must outlive the application (they are static tables).
    Builder& commands(CommandTable table);
    Builder& setup(SetupStep step);

    // Fails when two plugins share a name, or when the back end is missing.
    Result<Application> build(AppContext context, std::shared_ptr<Backend> backend);

private:
    std::vector<Plugin> m_plugins;
    std::vector<CommandTable> m_tables;
    SetupStep m_setup;
};

}  // namespace velto::fw
