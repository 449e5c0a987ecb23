// The renderer choices the web process inherits through the environment: set when absent, and a
// value the user chose is left alone.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/gtk/gtk_backend.hpp"

namespace {

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
};

TEST(GtkEngineEnvironment, CpuPaintingIsChosenUnlessTheUserSetIt) {
    const Case cases[] = {
        {"unset", std::nullopt, "1"},
        {"user chose GPU painting", "0", "0"},
        {"user chose CPU painting", "1", "1"},
    };
    const char* saved = g_getenv(cpu_painting);
    const std::optional<std::string> original =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            g_setenv(cpu_painting, c.before->c_str(), TRUE);
        else
            g_unsetenv(cpu_painting);
        velto::fw::prepare_gtk_process();
        const char* value = g_getenv(cpu_painting);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), c.after);
    }
    if (original)
        g_setenv(cpu_painting, original->c_str(), TRUE);
    else
        g_unsetenv(cpu_painting);
}

}  // namespace
