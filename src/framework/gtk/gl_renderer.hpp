#pragma once
// The GL renderer of the display the window will open on, as its driver names it.

#include <chrono>
#include <filesystem>
#include <string>

#include "records/result.hpp"

namespace velto::fw::gtk_detail {

// Whether the machine has a GPU device under `dev`: a DRM node, or NVIDIA's control device.
// Without one every GL is software, and no driver need be loaded to know it.
bool has_gpu_device(const std::filesystem::path& dev = "/dev");

// "AMD Radeon RX 6600 (radeonsi, ...)", "llvmpipe (LLVM 15.0.6, 256 bits)", ...; or why no GL
// context could be made there within `deadline`. Safe while the process has one thread: nothing
// of the driver runs in this process.
Result<std::string> display_gl_renderer(std::chrono::milliseconds deadline);

// The display's renderer, or at once a failure on a machine without a GPU device.
Result<std::string> probe_gl_renderer();

}  // namespace velto::fw::gtk_detail
