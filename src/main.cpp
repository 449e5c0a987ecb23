// velto: the desktop application on the GTK back end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_tables.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "records/utf8.hpp"
#include "framework/context.hpp"
#include "shell/application.hpp"
#include "shell/env_file.hpp"
#include "shell/log.hpp"
#include "shell/registry_stamp.hpp"

namespace {

std::string working_directory() {
    std::vector<char> buffer(4096);
    if (!::getcwd(buffer.data(), buffer.size())) return {};
    return velto::records::utf8_lossy(buffer.data());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velto;
    // Steps 1-3 run while this is the only thread.
    shell::load_environment_file();
    if (auto installed = shell::init_logging(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 101;
    }
    shell::route_glib_logs();
    shell::write_registry_stamp();

    shell::RunOptions options;
    options.create_context = [] { return fw::create_app_context(); };
    options.create_backend = [] { return fw::make_gtk_backend(); };
    options.command_tables = application_command_tables();
    for (int i = 0; i < argc; ++i) options.setup.args.push_back(records::utf8_lossy(argv[i]));
    options.setup.update_check_delay = shell::update_check_delay_from_environment();
    options.working_directory = working_directory();
    int code = shell::run_application(std::move(options));
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks (timers, readers) end with the process; nothing is saved at exit.
    std::_Exit(code);
}
