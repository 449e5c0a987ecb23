// velto: the desktop application on the GTK back end.
#include <cstdio>
#include <cstdlib>

#include "assembly.hpp"
#include "desktop_backend.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "shell/env_file.hpp"
#include "shell/glib_log.hpp"
#include "shell/registry_stamp.hpp"

int main(int argc, char** argv) {
    using namespace velto;
    // The environment file, logging and the stamp run while this is the only thread.
    platform::end_child_process_groups_on_termination();
    shell::load_environment_file();
    fw::prepare_gtk_process();
    if (auto installed = platform::init_logging(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 101;
    }
    shell::route_glib_logs();
    shell::write_registry_stamp();

    shell::RunOptions options = application_run_options(argc, argv);
    options.create_backend = [] { return fw::make_gtk_backend(desktop_backend_options()); };
    int code = shell::run_application(std::move(options));
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks (timers, readers) end with the process; nothing is saved at exit.
    // The tool server and whatever it started end with us; _Exit runs no destructor.
    platform::end_child_process_groups();
    std::_Exit(code);
}
