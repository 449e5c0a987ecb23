#pragma once
// The installer launcher: a batch file in the update's folder that outlives the application,
// runs Windows Installer on the package, records the outcome and starts the application again.

#include <filesystem>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

// Written byte for byte: 22 lines ended by a line feed, 583 bytes of ASCII.
inline constexpr std::string_view launcher_script =
    "@echo off\n"
    "\n"
    "REM Wait for app to fully close\n"
    "timeout /t 3 /nobreak >nul\n"
    "\n"
    "REM Log update attempt\n"
    "echo %date% %time% - Starting update installation >> \"%VELTO_STATUS_LOG%\"\n"
    "\n"
    "REM Launch MSI installer with basic UI (shows progress bar and allows security prompts)\n"
    "msiexec /i \"%VELTO_MSI_PATH%\" /qb /norestart /l*v \"%VELTO_LOG_PATH%\"\n"
    "\n"
    "REM Log exit code\n"
    "echo %date% %time% - msiexec exit code: %ERRORLEVEL% >> \"%VELTO_STATUS_LOG%\"\n"
    "\n"
    "REM Wait a moment before relaunching\n"
    "timeout /t 2 /nobreak >nul\n"
    "\n"
    "REM Relaunch app\n"
    "start \"\" \"%VELTO_EXE_PATH%\"\n"
    "\n"
    "REM Clean up batch file (self-delete)\n"
    "del \"%~f0\"\n";

inline constexpr std::string_view launcher_file_name = "velto-update-launcher.bat";

// The folder of the running executable joined with Velto.exe, or the default install folder's.
std::filesystem::path relaunch_path();

// cmd /C start "" /min "<launcher>", as the Windows command line reads.
std::string launcher_command_line(std::string_view launcher);

// Writes the launcher (mode 0700, never through a link) and starts it through `cmd`, found on
// the search path, with the four VELTO_* paths in its environment; the child is let go.
Result<void> start_installer_launcher(const std::filesystem::path& temp,
                                      const std::filesystem::path& package);

}  // namespace velto::update
