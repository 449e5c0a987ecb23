/*
 * Writes the batch launcher into the update's folder and starts it through cmd as a process that
 * outlives the application. The paths reach the script as environment variables, not as text put
 * into it, so the script stays constant; the four names set here must match those launcher_script
 * reads.
 */
#include "update/commands/launcher.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/utf8.hpp"
#include "update/files.hpp"
#include "update/log.hpp"

namespace velto::update {

std::filesystem::path relaunch_path() {
    // Taking the running executable's folder means a copy installed elsewhere is started again
    // from there.
    auto folder = platform::exe_dir();
    if (!folder)
        return "C:\\Program Files\\Velto\\Velto.exe";
    return join_file(*folder, "Velto.exe");
}

std::string launcher_command_line(std::string_view launcher) {
    return "cmd /C start \"\" /min \"" + std::string(launcher) + "\"";
}

Result<void> start_installer_launcher(const std::filesystem::path& temp,
                                      const std::filesystem::path& package) {
    const auto log_path = join_file(temp, "velto-update.log");
    const auto exe_path = relaunch_path();
    const auto launcher = join_file(temp, launcher_file_name);
    const auto status_log = join_file(temp, "velto-update-status.log");
    // The file must be complete and closed before cmd starts, since cmd opens it by path. A
    // regular file left under that name by an earlier attempt is replaced.
    if (auto written = write_new_file(launcher, launcher_script, 0700); !written)
        return fail("Failed to create launcher script: " + written.error().message);
    commands_log().info("Batch file created at: {}", quoted_path(launcher));
    if (!records::is_valid_utf8(launcher.native()))
        return fail("Invalid batch path");

    // Each argument is one word of cmd's command line; "" is start's empty window title.
    auto started = platform::Process::start(platform::ProcessOptions{
        .program = "cmd",
        .args = {"/C", "start", "", "/min", launcher.native()},
        .environment = {{"VELTO_MSI_PATH", package.native()},
                        {"VELTO_LOG_PATH", log_path.native()},
                        {"VELTO_STATUS_LOG", status_log.native()},
                        {"VELTO_EXE_PATH", exe_path.native()}},
        .pipe_stdin = false,
        .pipe_stdout = false,
        .pipe_stderr = false,
        .outlive_parent = true,
    });
    if (!started)
        return fail("Failed to start installer launcher: " + started.error().message);
    started->release();
    return {};
}

}  // namespace velto::update
