/*
 * Installs an update in one serialized run: the record's version and address are checked, the
 * package is downloaded into the update's folder and verified, and a launcher is started that
 * outlives the application. Each step returns on failure before the next begins, so the launcher
 * starts only after verification has succeeded. On success install_update does not return: it lets
 * the last status event out, cleans up private folders, flushes the output and ends the process.
 */
#include "update/commands/install.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "platform/private_folder.hpp"
#include "platform/process.hpp"
#include "records/char_class.hpp"
#include "records/utf8.hpp"
#include "update/commands/launcher.hpp"
#include "update/download.hpp"
#include "update/files.hpp"
#include "update/log.hpp"
#include "update/validation.hpp"
#include "update/verify.hpp"

namespace velto::update {
namespace {

// Two installations at once would write the same files; the second waits for the first.
std::mutex& install_mutex() {
    // Created on first use, which the language makes thread-safe. A successful install ends the
    // process still holding the lock, so a waiting call gets its turn only after a failure.
    static std::mutex mutex;
    return mutex;
}

// The launcher needs the command interpreter and Windows Installer.
Result<void> installer_tools_present() {
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "";
    for (std::string_view tool : {"cmd", "msiexec"}) {
        if (!platform::find_on_path(tool, search))
            return fail(
                "Installing updates needs Windows: the command interpreter (cmd) and "
                "Windows Installer (msiexec) were not found on the search path");
    }
    return {};
}

// Events go out through the UI queue; the last status should reach the page before the
// process ends, so wait (briefly) until the queue has passed it.
void let_events_out(const fw::AppHandle& app) {
    // Shared ownership matters when the wait times out: the closure may still be queued after this
    // function has returned, and its promise must then still exist.
    auto passed = std::make_shared<std::promise<void>>();
    auto future = passed->get_future();
    app.post_to_ui([passed] { passed->set_value(); });
    future.wait_for(std::chrono::seconds(5));
}

}  // namespace

std::string file_name_version(std::string_view version) {
    std::string out;
    for (std::size_t at = 0; at < version.size();) {
        const auto c = records::code_point_at(version, at);
        // Whole code points are kept or dropped, and undecodable bytes are dropped: "1.2.3+b/7"
        // becomes "1.2.3b7".
        if (c.value &&
            (*c.value == '-' || *c.value == '.' || records::is_unicode_alphanumeric(*c.value)))
            out.append(version, at, c.length);
        at += c.length;
    }
    return out;
}

std::string package_file_name(std::string_view version) {
    return "Velto-Setup-" + file_name_version(version) + ".msi";
}

Result<void> install_update(const records::UpdateInfo& info, const fw::AppHandle& app) {
    std::lock_guard serial(install_mutex());
    auto& log = commands_log();
    log.info("install_update command called");
    log.info("Update info: version={}, msi_url={}", info.version, info.msi_url);
    // The record arrives as an argument from the page, so it is checked here whatever the earlier
    // update check found.
    if (auto valid = validate_version(info.version); !valid) {
        log.error("Invalid version in update info: {}", valid.error().message);
        return fail("Invalid version: " + valid.error().message);
    }
    if (auto valid = validate_update_url(info.msi_url); !valid) {
        log.error("Invalid MSI URL in update info: {}", valid.error().message);
        return fail("Invalid MSI URL: " + valid.error().message);
    }
    if (auto tools = installer_tools_present(); !tools) {
        log.error("{}", tools.error().message);
        return tools;
    }
    auto temp = update_temp_dir();
    if (!temp) {
        log.error("No temporary folder for the update: {}", temp.error().message);
        return fail("Failed to prepare the update: " + temp.error().message);
    }
    log.info("Temp directory: {}", quoted_path(*temp));
    const auto package = join_file(*temp, package_file_name(info.version));
    if (auto valid = validate_path_in_dir(package, *temp); !valid) {
        log.error("Invalid MSI path: {}", valid.error().message);
        return fail("Invalid MSI path: " + valid.error().message);
    }
    log.info("MSI path: {}", quoted_path(package));

    app.emit("update-status", fw::json("Downloading update..."));
    log.info("Starting MSI download...");
    // info.size serves twice: as the byte limit of the download and as the size handed to the
    // verification.
    VELTO_TRY(downloaded, download_file(info.msi_url, package, info.size));
    log.info("MSI download completed successfully");
    if (auto verified = verify_package(downloaded, info.size, *temp); !verified) {
        log.error("{}", verified.error().message);
        return verified;
    }

    app.emit("update-status", fw::json("Starting installer..."));
    if (auto started = start_installer_launcher(*temp, downloaded.path); !started)
        return started;
    log.info("Update launcher started, exiting app now to allow clean upgrade...");
    let_events_out(app);
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so cleanup and
    // flushing are called by hand.
    platform::remove_fresh_private_folders();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace velto::update
