/*
 * Collects plugins, command tables and the set-up step, then moves them into a core that the new
 * application shares. A build that gets past the back end check uses up the collected plugins,
 * even when it then fails.
 */
#include "framework/builder.hpp"

#include "framework/detail/core.hpp"

namespace velto::fw {

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

Builder& Builder::commands(CommandTable table) {
    m_tables.push_back(table);
    return *this;
}

Result<Application> Builder::build(AppContext context, std::shared_ptr<Backend> backend) {
    if (!backend)
        return fail("no back end to run the application on");
    // The framework's own plugins come first, and the name check below covers them too, so an
    // added plugin cannot reuse one of their names.
    std::vector<Plugin> plugins = core_plugins();
    for (auto& plugin : m_plugins)
        plugins.push_back(std::move(plugin));
    m_plugins.clear();
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        for (std::size_t j = i + 1; j < plugins.size(); ++j) {
            if (plugins[i].name == plugins[j].name) {
                return fail("plugin " + plugins[i].name + " was added twice");
            }
        }
    }
    if (!context.access_policy)
        context.access_policy = &app_access_policy();
    auto holdings = std::make_shared<Holdings>();
    // The core is given a copy of the holdings pointer, because the application takes the original
    // afterwards.
    auto core = std::make_shared<Core>(std::move(backend), holdings, std::move(context),
                                       std::move(plugins), std::move(m_tables), std::move(m_setup));
    return Application(std::move(core), std::move(holdings));
}

}  // namespace velto::fw
