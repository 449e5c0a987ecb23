#pragma once
// The engine settings for a single-page application: what WebKit's defaults keep for browsing
// (back-forward pages, media, WebGL, prefetching) the page never uses. Header-only so that the
// benchmark's bare window can apply each choice alone and show what it saves.
//
// Kept on purpose: JavaScript, the 2D canvas, clipboard access, local storage and the scheme
// handlers the back end registers.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "records/text.hpp"

namespace velto::fw::gtk_detail {

enum EngineChoice : unsigned {
    engine_defaults = 0,
    // The cache model of a viewer of local documents: no object cache kept for revisits.
    engine_document_viewer = 1u << 0,
    // A page left is not kept alive in memory for going back.
    engine_no_page_cache = 1u << 1,
    // The web process gives back its caches once it grows past a modest share of its limit.
    engine_memory_pressure = 1u << 2,
    // Media, WebGL, WebRTC, web audio, Web SQL and the like: never used by the page.
    engine_features_off = 1u << 3,
    // Pages drawn by the CPU without compositing: no compositor, GL context or layer buffers in
    // the web process.
    engine_cpu_rendering = 1u << 4,
    // No DMA-BUF renderer: the engine then draws without compositing, as with CPU drawing, and
    // the window's process does not set up that renderer's buffers either.
    engine_no_dmabuf = 1u << 5,
    // Layers painted by Skia on the CPU and only composited by GL: without a GPU (Mesa's
    // software GL) the GPU painter's textures and worker arenas are a fifth of the idle tree,
    // and the window's snapshot still answers.
    engine_cpu_painting = 1u << 6,
    engine_all = (1u << 7) - 1,
};

// What the application's windows use, composited or not (compositing.hpp says which when).
// Composited: everything but the choices that turn compositing off, so backdrop filters (the
// blur behind dialogs, menus and the secondary sidebar) are drawn; layers are still painted by
// the CPU, as GPU painting made the composited page's idle tree about a fifth larger. Without
// compositing: all of them; the page then costs about a third less idle memory, its backdrop
// filters are not drawn (their translucent backgrounds are), and a WebDriver screenshot is
// answered only after the page's next paint, which the window tests bring about themselves.
inline constexpr unsigned composited_engine_choices =
    engine_all & ~(engine_cpu_rendering | engine_no_dmabuf);
inline constexpr unsigned uncomposited_engine_choices = engine_all;
inline constexpr unsigned app_engine_choices(bool composited) {
    return composited ? composited_engine_choices : uncomposited_engine_choices;
}

// The web process's memory limit the pressure handler works against, in MiB.
inline constexpr unsigned engine_memory_limit_mib = 384;

// For a web context's "memory-pressure-settings" construct property; free with
// webkit_memory_pressure_settings_free. The network process gets the same through
// webkit_website_data_manager_set_memory_pressure_settings before its start.
inline WebKitMemoryPressureSettings* engine_memory_pressure_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, engine_memory_limit_mib);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);
    return settings;
}

// A web context with the choices that belong to it; the caller owns it.
// The engine has no setting for its renderer, only these variables, which the web process
// inherits. Changing the environment races any thread reading it, so this runs while the process
// has one thread, before the first view; a value the user set is kept.
inline void engine_environment(unsigned choices) {
    if (choices & engine_no_dmabuf)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (choices & engine_cpu_painting)
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

inline WebKitWebContext* engine_web_context(WebKitWebsiteDataManager* manager, unsigned choices) {
    WebKitWebContext* context = nullptr;
    if (choices & engine_memory_pressure) {
        WebKitMemoryPressureSettings* pressure = engine_memory_pressure_settings();
        webkit_website_data_manager_set_memory_pressure_settings(pressure);
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  manager, "memory-pressure-settings", pressure,
                                                  nullptr));
        webkit_memory_pressure_settings_free(pressure);
    } else {
        context = webkit_web_context_new_with_website_data_manager(manager);
    }
    if (choices & engine_document_viewer)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// The view settings of the choices.
inline void apply_engine_choices(WebKitSettings* settings, unsigned choices) {
    if (choices & engine_no_page_cache)
        webkit_settings_set_enable_page_cache(settings, FALSE);
    if (choices & engine_cpu_rendering)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (choices & engine_features_off) {
        webkit_settings_set_enable_webgl(settings, FALSE);
        webkit_settings_set_enable_webaudio(settings, FALSE);
        webkit_settings_set_enable_media(settings, FALSE);
        webkit_settings_set_enable_mediasource(settings, FALSE);
        webkit_settings_set_enable_media_stream(settings, FALSE);
        webkit_settings_set_enable_media_capabilities(settings, FALSE);
        webkit_settings_set_enable_encrypted_media(settings, FALSE);
        webkit_settings_set_enable_webrtc(settings, FALSE);
        webkit_settings_set_enable_html5_database(settings, FALSE);
        webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_fullscreen(settings, FALSE);
    }
}

// "document-viewer,no-page-cache,..." as used by the benchmark; unknown names are ignored.
inline unsigned engine_choices_from(std::string_view names) {
    unsigned choices = 0;
    for (const std::string_view name : records::split(names, ',')) {
        if (name == "document-viewer")
            choices |= engine_document_viewer;
        if (name == "no-page-cache")
            choices |= engine_no_page_cache;
        if (name == "memory-pressure")
            choices |= engine_memory_pressure;
        if (name == "features-off")
            choices |= engine_features_off;
        if (name == "cpu-rendering")
            choices |= engine_cpu_rendering;
        if (name == "no-dmabuf")
            choices |= engine_no_dmabuf;
        if (name == "cpu-painting")
            choices |= engine_cpu_painting;
        if (name == "all")
            choices |= engine_all;
        if (name == "composited")
            choices |= composited_engine_choices;
    }
    return choices;
}

}  // namespace velto::fw::gtk_detail
