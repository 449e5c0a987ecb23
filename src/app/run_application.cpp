/*
 * Starts the application in a fixed order: create the context, claim the single instance, register
 * plugins, set-up and commands, build, then run the event loop. A launch that finds a primary
 * instance leaves before a back end is created. The claimed instance is shared between the running
 * function and the plugin's closure, which starts serving later launches once it is given an app
 * handle. Failures to create the context or build the application become exit code 101.
 */
#include "app/run_application.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "app/incoming_links.hpp"
#include "platform/log.hpp"
#include "records/utf8.hpp"

namespace velto::app {
namespace {

// 8 x 1024 x 1024 = 8388608 bytes. The error text for a failed thread start spells out the same
// size, so change both together.
constexpr std::size_t k_context_stack = 8u * 1024u * 1024u;

// Shared by pointer between the waiting caller and the worker. `create` is borrowed and has to
// outlive the thread; `context` stays empty when it throws.
struct ContextJob {
    const std::function<fw::AppContext()>* create;
    std::optional<fw::AppContext> context;
    bool failed = false;
};

void* run_context_job(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // An exception leaving a thread's start function would end the process, so the flag carries
    // the failure to the joining thread instead.
    try {
        job->context.emplace((*job->create)());
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

int fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    return 101;
}

}  // namespace

Result<fw::AppContext> create_context_on_big_stack(const std::function<fw::AppContext()>& create) {
    ContextJob job{&create, std::nullopt, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_context_stack);
    pthread_t thread;
    // pthread calls return the error number instead of setting `errno`, which is why the return
    // value goes to `strerror`.
    int error = pthread_create(&thread, &attributes, run_context_job, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return fail(std::string("unable to create thread with 8MiB stack: ") +
                    std::strerror(error) + " (os error " + std::to_string(error) + ")");
    pthread_setname_np(thread, "app-context");
    // The worker writes into `job` in this frame, so the join has to come before the result is
    // read or the function returns.
    pthread_join(thread, nullptr);
    if (job.failed || !job.context)
        return fail("the generated application context failed while it was being created");
    return std::move(*job.context);
}

int run_application(RunOptions options) {
    auto context = create_context_on_big_stack(options.create_context);
    if (!context)
        return fatal(context.error().message);

    // A second launch hands over before any window exists.
    std::shared_ptr<platform::SingleInstance> instance;
    if (options.single_instance) {
        auto claimed = platform::SingleInstance::claim(
            options.instance,
            platform::SecondLaunch{options.working_directory, options.setup.args});
        if (!claimed) {
            velto::log("Velto").warn(
                "No single instance: this launch runs on its own and later launches will not "
                "reach it ({})",
                claimed.error().message);
        } else if (!(*claimed)->primary()) {
            velto::log("Velto").info("Another instance is running; handed the launch over");
            return 0;
        } else {
            instance = std::move(claimed).value();
        }
    }

    fw::Plugin single_instance{.name = "single-instance", .commands = {}, .setup = {}};
    // The closure holds its own reference to `instance`. It is null when the check is off or the
    // claim failed; then nothing is served and the plugin's set-up still succeeds.
    single_instance.setup = [instance](const fw::AppHandle& app, const fw::json&) -> Result<void> {
        if (instance)
            instance->serve([app](platform::SecondLaunch launch) {
                // What arrives over the socket is bytes; only UTF-8 goes on to the page.
                for (auto& arg : launch.args)
                    arg = records::utf8_lossy(arg);
                on_second_instance(app, launch.args, records::utf8_lossy(launch.working_directory));
            });
        return {};
    };

    fw::Builder builder;
    builder.plugin(std::move(single_instance))
        .plugin(fw::Plugin{.name = "oauth", .commands = {}, .setup = {}})
        .plugin(fw::plugins::shell())
        .plugin(fw::plugins::dialog())
        .plugin(fw::plugins::fs())
        .plugin(fw::plugins::http())
        .plugin(fw::plugins::deep_link());
    builder.setup([setup = options.setup](const fw::AppHandle& app) -> Result<void> {
        auto done = setup_app(app, setup);
        // Fatal: the framework ends the loop with 101; the reason goes to standard error too.
        if (!done)
            std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return done;
    });
    for (const auto& table : options.command_tables)
        builder.commands(table);

    auto application = builder.build(std::move(context).value(), options.create_backend());
    if (!application)
        return fatal("error while running velto application: " + application.error().message);
    if (options.on_built)
        options.on_built(application->handle());
    int code = application->run();
    instance.reset();
    return code;
}

}  // namespace velto::app
