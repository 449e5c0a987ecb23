#pragma once
// One command, a plugin's or the application's: its name, how it runs, its handler and the
// state it holds; and a subsystem's table of them.

#include <span>
#include <string_view>

#include "framework/handler.hpp"
#include "framework/hold.hpp"

namespace velto::fw {

enum class Runs { task, at_once };

// One command, of a plugin or of the application: its name, how it runs, its handler.
struct Command {
    std::string_view name;  // a plugin's is the part after "|" in "plugin:<plugin>|<name>"
    Runs runs;
    Handler handler;
    // The state whose lock the call waits for before its handler runs (in the lock's queue,
    // not on a thread): for handlers that work on that state from start to end. Such a
    // command always runs as a task.
    Hold holds = nullptr;
};

// Each subsystem exposes its table as `fw::CommandTable <subsystem>_commands();`
using CommandTable = std::span<const Command>;

}  // namespace velto::fw
