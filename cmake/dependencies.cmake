# Every external dependency is found once, here, so every folder sees the same targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(brotli REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(libcrypto REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(glib REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(gio REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(gio_unix REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(webkitgtk REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# The display's GL renderer is probed through EGL with a GL ES context.
pkg_check_modules(egl_gles REQUIRED IMPORTED_TARGET egl glesv2)
pkg_check_modules(httplib REQUIRED IMPORTED_TARGET cpp-httplib)
