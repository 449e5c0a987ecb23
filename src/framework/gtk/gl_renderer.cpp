// Which GL renderer the window's display has decides whether the engine composites its page (see
// compositing.hpp). The engine only learns its renderer choices from the environment, which must
// be set while the process has one thread, so the answer is needed before GTK starts. It comes
// from a short-lived child: a GL driver starts threads of its own and maps tens of MiB (LLVM, for
// Mesa's software renderer), none of which this process then carries, and a driver that hangs
// costs the start at most the deadline. Loading a driver costs a start CPU time (Mesa's software
// renderer about 0.4 s), so a machine without any GPU device is answered without one.

#include "framework/gtk/gl_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fd.hpp"
#include "records/text.hpp"

namespace velto::fw::gtk_detail {

namespace {

// Long enough for a driver's first load from a cold disk.
constexpr std::chrono::seconds probe_deadline{10};

// The platform GTK will open its display on: the first of GDK_BACKEND it names, else Wayland
// when a compositor is announced, else X11.
std::optional<EGLenum> display_platform() {
    const char* backend = std::getenv("GDK_BACKEND");
    const std::string_view first =
        backend ? std::string_view(backend).substr(0, std::string_view(backend).find(','))
                : std::string_view();
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if (first == "x11")
        return x11 ? std::optional<EGLenum>(EGL_PLATFORM_X11_KHR) : std::nullopt;
    if (first == "wayland" || (wayland && *wayland))
        return EGL_PLATFORM_WAYLAND_KHR;
    if (x11 && *x11)
        return EGL_PLATFORM_X11_KHR;
    return std::nullopt;
}

bool has_extension(const char* list, std::string_view name) {
    const auto names = records::split(list ? list : "", ' ');
    return std::find(names.begin(), names.end(), name) != names.end();
}

// In the child: a GL ES 2 context on the display's default connection, current without a
// window, and the renderer it names. Nothing is released: the child ends right after.
Result<std::string> renderer_on(EGLenum platform) {
    EGLDisplay display = eglGetPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return fail("EGL has no display there");
    if (!eglInitialize(display, nullptr, nullptr))
        return fail("EGL could not be initialised");
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return fail("EGL offers no GL ES");
    const bool surfaceless =
        has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                             surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1)
        return fail("EGL has no GL ES 2 configuration");
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
    if (context == EGL_NO_CONTEXT)
        return fail("no GL ES 2 context could be made");
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        if (surface == EGL_NO_SURFACE)
            return fail("no GL surface could be made");
    }
    if (!eglMakeCurrent(display, surface, surface, context))
        return fail("the GL context could not be made current");
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!name || !*name)
        return fail("the GL context names no renderer");
    return std::string(name);
}

// The child's answer: "1" and the renderer, or "0" and why not.
[[noreturn]] void answer_and_exit(int out, const Result<std::string>& renderer) {
    const std::string text = renderer ? "1" + *renderer : "0" + renderer.error().message;
    (void)platform::write_all(out, text);  // else the parent finds the answer missing or cut
    ::_exit(0);
}

// Everything the child writes until it closes the pipe, or nothing when the deadline passed.
std::optional<std::string> read_until_closed(int in, std::chrono::milliseconds within) {
    const platform::Deadline deadline = std::chrono::steady_clock::now() + within;
    std::string text;
    for (;;) {
        char chunk[512];
        const auto got = platform::read_some_until(in, chunk, deadline);
        if (!got && got.error().code == ETIMEDOUT)
            return std::nullopt;
        if (!got || *got == 0)
            return text;
        text.append(chunk, *got);
    }
}

}  // namespace

bool has_gpu_device(const std::filesystem::path& dev) {
    std::error_code error;
    if (std::filesystem::exists(dev / "nvidiactl", error))
        return true;
    for (const auto& entry : std::filesystem::directory_iterator(dev / "dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("card") || name.starts_with("renderD"))
            return true;
    }
    return false;
}

Result<std::string> probe_gl_renderer() {
    if (!has_gpu_device())
        return fail("the machine has no GPU device");
    return display_gl_renderer(probe_deadline);
}

Result<std::string> display_gl_renderer(std::chrono::milliseconds deadline) {
    const auto egl_platform = display_platform();
    if (!egl_platform)
        return fail("no display is set");
    auto pipe = platform::make_pipe();
    if (!pipe)
        return fail("the GL probe could not start");
    platform::Fd in = std::move(pipe->read);
    platform::Fd out = std::move(pipe->write);
    const pid_t child = ::fork();
    if (child < 0)
        return fail("the GL probe could not start");
    if (child == 0) {
        in.reset();
        answer_and_exit(out.get(), renderer_on(*egl_platform));
    }
    out.reset();
    const std::optional<std::string> text = read_until_closed(in.get(), deadline);
    in.reset();
    if (!text)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!text)
        return fail("the GL probe gave no answer within " + std::to_string(deadline.count()) +
                    " ms");
    if (text->empty())
        return fail("the GL probe ended without an answer");
    // One line of the driver's words is enough for a log line.
    std::string said = text->substr(1, text->find('\n', 1) - 1);
    if ((*text)[0] != '1')
        return fail(std::move(said));
    return said;
}

}  // namespace velto::fw::gtk_detail
