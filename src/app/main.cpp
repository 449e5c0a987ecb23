// velto: the desktop application on the GTK back end.
#include <cstdio>
#include <cstdlib>

#include "app/assembly.hpp"
#include "app/desktop_backend.hpp"
#include "app/env_file.hpp"
#include "app/registry_stamp.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/glib_log.hpp"
#include "platform/log.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    using namespace velto;
    // The environment file, logging and the stamp run while this is the only thread.
    platform::end_child_process_groups_on_termination();
    app::load_environment_file();
    fw::prepare_gtk_process();
    if (auto installed = platform::init_logging(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 101;
    }
    platform::route_glib_logs();
    app::write_registry_stamp();

    app::RunOptions options = app::application_run_options(argc, argv);
    options.create_backend = [] { return fw::make_gtk_backend(app::desktop_backend_options()); };
    int code = app::run_application(std::move(options));
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks (timers, readers) end with the process; nothing is saved at exit.
    // The tool server and whatever it started end with us; _Exit runs no destructor.
    platform::end_child_process_groups();
    // A temporary folder made fresh for this run goes when it holds nothing.
    platform::remove_fresh_private_folders();
    std::_Exit(code);
}
