// The renderer choices the web process inherits through the environment, in either mode: set
// when absent, and a value the user chose is left alone.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/gtk/gtk_backend.hpp"

namespace {

// WebKitGTK reads both variables from the environment, so they have to be set before it starts its
// web process.
constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* no_dmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct Case {
    const char* name;
    const char* compositing;  // VELTO_COMPOSITING
    const char* variable;
    std::optional<std::string> before;
    // Nothing here means the variable must still be unset afterwards, which is not the same as set
    // to an empty text.
    std::optional<std::string> after;
};

// Puts a variable back as it was before the test.
class SavedVariable {
public:
    // Keeps the pointer and not a copy, so the name has to outlive the object. String constants
    // do.
    explicit SavedVariable(const char* name) : m_name(name) {
        if (const char* value = g_getenv(name))
            m_value = value;
    }
    ~SavedVariable() {
        if (m_value)
            g_setenv(m_name, m_value->c_str(), TRUE);
        else
            g_unsetenv(m_name);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

// CPU painting is chosen in both modes, while the DMA-BUF renderer is switched off only when not
// compositing. A value already present, even "0", stays.
TEST(GtkEngineEnvironment, RendererChoicesAreMadeUnlessTheUserMadeThem) {
    const Case cases[] = {
        {"CPU painting, unset", "never", cpu_painting, std::nullopt, "1"},
        {"user chose GPU painting", "never", cpu_painting, "0", "0"},
        {"user chose CPU painting", "never", cpu_painting, "1", "1"},
        {"DMA-BUF renderer, unset", "never", no_dmabuf, std::nullopt, "1"},
        {"user set the DMA-BUF variable to 0", "never", no_dmabuf, "0", "0"},
        {"composited: CPU painting, unset", "always", cpu_painting, std::nullopt, "1"},
        {"composited: the DMA-BUF renderer stays on", "always", no_dmabuf, std::nullopt,
         std::nullopt},
        {"composited: user turned the DMA-BUF renderer off", "always", no_dmabuf, "1", "1"},
    };
    // Saved before the loop changes anything and put back when the test ends, on a failure too.
    const SavedVariable saved_painting(cpu_painting);
    const SavedVariable saved_dmabuf(no_dmabuf);
    const SavedVariable saved_compositing("VELTO_COMPOSITING");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_setenv("VELTO_COMPOSITING", c.compositing, TRUE);
        // Both branches are needed: the call leaves "1" behind in the first row, which would
        // otherwise look like the user's choice later.
        if (c.before)
            g_setenv(c.variable, c.before->c_str(), TRUE);
        else
            g_unsetenv(c.variable);
        velto::fw::prepare_gtk_process();
        const char* value = g_getenv(c.variable);
        EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after);
    }
}

}  // namespace
