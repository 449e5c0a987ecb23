#pragma once
// The client's console: its own lines, each with the client's prefix.

#include <functional>
#include <string_view>

namespace velto::azure {

// Where the client's "[Azure API Client] " lines go. Each function receives one whole line
// without its line feed. The default writes to standard output / standard error.
struct Console {
    std::function<void(std::string_view line)> out{};
    std::function<void(std::string_view line)> err{};

    static Console stdio();
};

void console_out(const Console& console, std::string_view text);  // adds the prefix
void console_err(const Console& console, std::string_view text);

}  // namespace velto::azure
