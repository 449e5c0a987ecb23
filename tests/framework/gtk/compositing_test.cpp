// Whether the windows composite: VELTO_COMPOSITING's value and the display's GL renderer decide,
// and the display is probed only when the value leaves it open. Then the probe itself, on a
// private X server (software GL only) and without any display, and how a GPU device is known.
#include "framework/gtk/compositing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/gl_renderer.hpp"
#include "tests/framework/gtk/temp_dir.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/xvfb.hpp"

namespace velto::fw {
namespace {

// The renderer names appear both as the probe's answer and inside the expected reason, so a row
// holds each name in one spelling. This one contains "LLVM" although it is hardware, so a software
// check that looked for that word alone would misjudge it.
const char* const radeon = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)";
const char* const intel = "Mesa Intel(R) UHD Graphics 630 (CFL GT2)";
const char* const nvidia = "NVIDIA GeForce RTX 3060/PCIe/SSE2";
const char* const llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";

// One row: the two inputs that decide, then the verdict, whether the display had to be asked, and
// the exact sentence given as the reason.
struct Case {
    const char* name;
    // Unset and empty are separate inputs. The softpipe row passes "" and expects no remark about
    // an unknown value, so empty counts as leaving the choice open.
    std::optional<std::string> forced;  // VELTO_COMPOSITING, nothing when unset
    // In the forced rows this is an answer that would lead to the opposite verdict, so a choice
    // that used it after all would show.
    Result<std::string> renderer;       // what the probe answers, if asked
    bool composited;
    bool probed;
    std::string reason;
};

// The forced value is matched by letter case, so "Always" is unknown and falls back to the probe
// with a remark. The renderer name is matched in any case, so "SWRAST" counts as software. A
// failed probe means no compositing, and its error text goes into the reason.
TEST(GtkCompositing, TheForcedValueAndTheDisplaysRendererDecide) {
    const Case cases[] = {
        {"hardware GL (AMD)", std::nullopt, std::string(radeon), true, true,
         std::string("Drawing with compositing: the display's GL renderer is ") + radeon},
        {"hardware GL (Intel)", std::nullopt, std::string(intel), true, true,
         std::string("Drawing with compositing: the display's GL renderer is ") + intel},
        {"hardware GL (NVIDIA)", "auto", std::string(nvidia), true, true,
         std::string("Drawing with compositing: the display's GL renderer is ") + nvidia},
        {"llvmpipe", std::nullopt, std::string(llvmpipe), false, true,
         std::string("Drawing without compositing: the display has only software GL (") + llvmpipe +
             ")"},
        {"llvmpipe, auto", "auto", std::string(llvmpipe), false, true,
         std::string("Drawing without compositing: the display has only software GL (") + llvmpipe +
             ")"},
        {"softpipe", "", std::string("softpipe"), false, true,
         "Drawing without compositing: the display has only software GL (softpipe)"},
        {"swrast, any letter case", std::nullopt, std::string("Gallium 0.4 on SWRAST"), false, true,
         "Drawing without compositing: the display has only software GL (Gallium 0.4 on SWRAST)"},
        {"Mesa's old software rasterizer", std::nullopt,
         std::string("Mesa X11 Software Rasterizer"), false, true,
         "Drawing without compositing: the display has only software GL (Mesa X11 Software "
         "Rasterizer)"},
        {"no GL at all", std::nullopt, fail("no display is set"), false, true,
         "Drawing without compositing: no hardware GL renderer was found (no display is set)"},
        {"always, over software GL", "always", std::string(llvmpipe), true, false,
         "Drawing with compositing: VELTO_COMPOSITING=always"},
        {"always, without GL", "always", fail("no display is set"), true, false,
         "Drawing with compositing: VELTO_COMPOSITING=always"},
        {"never, over hardware GL", "never", std::string(radeon), false, false,
         "Drawing without compositing: VELTO_COMPOSITING=never"},
        {"an unknown value leaves it to the display", "Always", std::string(llvmpipe), false, true,
         std::string("Drawing without compositing: the display has only software GL (") + llvmpipe +
             "); VELTO_COMPOSITING=Always is none of always, never, auto"},
        {"an unknown value, hardware GL", "yes", std::string(radeon), true, true,
         std::string("Drawing with compositing: the display's GL renderer is ") + radeon +
             "; VELTO_COMPOSITING=yes is none of always, never, auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int probes = 0;
        // The probe is passed as a callable, so the choice itself decides whether to run it. The
        // counter is local to the row and starts at 0 for each.
        const CompositingChoice choice = choose_compositing(c.forced, [&] {
            ++probes;
            return c.renderer;
        });
        EXPECT_EQ(choice.composited, c.composited);
        // Exactly one call where the value leaves the matter open, so a second probe for the same
        // choice fails the row as well.
        EXPECT_EQ(probes, c.probed ? 1 : 0);
        EXPECT_EQ(choice.reason, c.reason);
    }
}

// Ties the real probe to the real classifier: whatever name the X server's GL reports,
// is_software_gl has to recognise it.
TEST(GtkCompositing, ThePrivateDisplayHasOnlySoftwareGl) {
    // Declared first, so that the server is up before the probe runs and stays up until the test
    // ends.
    test::Xvfb x;
    const Result<std::string> renderer = gtk_detail::display_gl_renderer(test::hang_bound());
    // The next line dereferences the result, so the test has to stop here on an error.
    ASSERT_TRUE(renderer.ok()) << renderer.error().message;
    EXPECT_TRUE(is_software_gl(*renderer)) << *renderer;
}

TEST(GtkCompositing, WithoutADisplayNoRendererIsFound) {
    // All three go, because GDK can reach a display over X11 or over Wayland, and GDK_BACKEND
    // would steer which one it tries.
    const test::ScopedEnv no_x11("DISPLAY", std::nullopt);
    const test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    const test::ScopedEnv no_backend("GDK_BACKEND", std::nullopt);
    const Result<std::string> renderer = gtk_detail::display_gl_renderer(test::hang_bound());
    ASSERT_FALSE(renderer.ok()) << *renderer;
    // This is the same text that the "no GL at all" row above feeds in by hand as the probe's
    // failure.
    EXPECT_EQ(renderer.error().message, "no display is set");
}

// A GPU shows as a DRM node or NVIDIA's control device; the folder's other entries do not count.
TEST(GtkCompositing, AGpuDeviceIsADrmNodeOrNvidiasControlDevice) {
    struct DeviceCase {
        const char* name;
        // Relative paths. Folders in them are created too, so "dri/by-path/none" gives a dri
        // folder that holds no node of its own.
        std::vector<std::string> files;  // under the device folder
        bool gpu;
    };
    const DeviceCase cases[] = {
        {"no dri folder", {"null", "tty0"}, false},
        {"a dri folder without nodes", {"dri/by-path/none"}, false},
        {"a render node", {"dri/renderD128"}, true},
        {"a card node", {"dri/card0"}, true},
        {"NVIDIA's control device", {"nvidiactl"}, true},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that a node made for one row cannot make the next one
        // pass.
        const test::TempDir dev;
        for (const std::string& file : c.files) {
            std::filesystem::create_directories((dev.path() / file).parent_path());
            // The entries are ordinary one-byte files, and the GPU rows still expect true. The
            // check therefore has to go by path and name, and demanding a character device would
            // break these rows.
            std::ofstream(dev.path() / file).put('\0');
        }
        EXPECT_EQ(gtk_detail::has_gpu_device(dev.path()), c.gpu);
    }
}

}  // namespace
}  // namespace velto::fw
