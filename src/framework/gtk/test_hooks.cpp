#include "framework/gtk/test_hooks.hpp"

#include <cstdlib>
#include <sstream>
#include <string_view>

namespace velto::fw {

GtkBackendOptions gtk_test_options_from_environment() {
    GtkBackendOptions options;
    const char* on = std::getenv(gtk_test_switch_variable);
    options.test_switch = on && *on && std::string_view(on) != "0";
    if (const char* answers = std::getenv(gtk_test_dialog_answers_variable)) {
        std::istringstream in(answers);
        for (std::string line; std::getline(in, line);) options.dialog_answers.push_back(line);
    }
    return options;
}

}  // namespace velto::fw
