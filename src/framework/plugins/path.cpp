// The path plugin: base directories by the page's numbers, and path arithmetic.

#include <system_error>

#include "framework/plugins/detail/common.hpp"
#include "platform/paths.hpp"

namespace velto::fw::builtin {
namespace {

namespace stdfs = std::filesystem;

// The page names base directories by these numbers (the bridge's BaseDirectory table).
enum class BaseDir {
    // Counting on from 1 makes cache 2, temp 12 and template_dir 23. The page sends these numbers,
    // so an entry put in the middle would shift the meaning of those after it; add new ones at the
    // end.
    audio = 1,
    cache,
    config,
    data,
    local_data,
    document,
    download,
    picture,
    public_dir,
    video,
    resource,
    temp,
    app_config,
    app_data,
    app_local_data,
    app_cache,
    app_log,
    desktop,
    executable,
    font,
    home,
    runtime,
    template_dir,
};

// A folder below the home folder; "/" stands in when there is no home (as before).
stdfs::path home_dir() {
    auto home = platform::home_dir();
    return home ? *home : stdfs::path("/");
}

// Drops a failed lookup's error and puts "/" in its place, so the cache, config and data cases of
// base_directory cannot fail; fonts would then be /fonts.
stdfs::path or_root(Result<stdfs::path> folder) {
    return folder ? *folder : stdfs::path("/");
}

// These run on the UI thread, and std::filesystem holds some fifty bytes for each part of a path:
// past the bound a path is refused before any of that work.
Result<void> within_bound(const Call& call, std::string_view key, std::size_t length) {
    // The bound is inclusive: a path of exactly max_path_length bytes passes.
    if (length <= max_path_length)
        return {};
    return call.args().invalid(key, "invalid length " + std::to_string(length) +
                                        ", expected a path of at most " +
                                        std::to_string(max_path_length) + " bytes");
}

// The length is checked while the path is still a view, before a caller builds a stdfs::path from
// it and pays for its parts.
Result<std::string_view> path_member(const Call& call, std::string_view key) {
    VELTO_TRY(path, call.args().read<std::string_view>(key));
    VELTO_TRY(within_bound(call, key, path.size()));
    return path;
}

// The parts of a join, bounded together as the path they make (a separator after each).
Result<std::vector<std::string>> parts_member(const Call& call, std::string_view key) {
    // The raw json is measured first, so an overlong list is refused before its strings are copied
    // into a vector. A missing or non-array member skips this and is left to the typed read below.
    if (auto given = call.args().member(key); given && (*given)->is_array()) {
        std::size_t length = 0;
        for (const json& part : **given) {
            // Each part counts its bytes and one separator: "a" and "bc" give 2 + 3 = 5, one more
            // than the four bytes of "a/bc". That extra one is why the limit adds 1 and the report
            // takes 1 off. A part that is no string still counts 1, so the number of parts is
            // bounded too.
            length += (part.is_string() ? part.get_ref<const std::string&>().size() : 0) + 1;
            // Testing inside the loop ends the walk at the first part past the bound; the length
            // in the error is therefore that of the parts read so far, not of the whole list.
            if (length > max_path_length + 1)
                return within_bound(call, key, length - 1).error();
        }
    }
    VELTO_TRY(list, call.args().optional<std::vector<std::string>>(key));
    // An absent list counts as an empty one: join then answers an empty string and resolve the
    // current directory.
    return list.value_or(std::vector<std::string>{});
}

Result<Payload> text_answer(std::string text) {
    return Payload(json(std::move(text)));
}

}  // namespace

// Turns the page's number into a folder without checking that the folder exists. The fixed names
// hang below the home folder, the app folders and temp come from the scope's own table, and the
// others are asked of the platform.
Result<stdfs::path> base_directory(const Core& core, std::int64_t number) {
    const BaseDirectories& dirs = const_cast<Core&>(core).fs_scope().directories();
    // There is no default case, so a number such as 0 or 24 matches nothing and reaches the error
    // after the switch.
    switch (static_cast<BaseDir>(number)) {
        case BaseDir::audio:
            return home_dir() / "Music";
        case BaseDir::cache:
            return or_root(platform::cache_home());
        case BaseDir::config:
            return or_root(platform::config_home());
        case BaseDir::data:
        case BaseDir::local_data:
            return or_root(platform::data_home());
        case BaseDir::document:
            return home_dir() / "Documents";
        case BaseDir::download:
            return home_dir() / "Downloads";
        case BaseDir::picture:
            return home_dir() / "Pictures";
        case BaseDir::public_dir:
            return home_dir() / "Public";
        case BaseDir::video:
            return home_dir() / "Videos";
        // Unlike the folders that fall back to "/", this one and runtime report an error when the
        // platform has no answer.
        case BaseDir::resource: {
            auto exe = platform::exe_dir();
            if (!exe)
                return fail("the resource folder is unknown");
            return *exe;
        }
        case BaseDir::temp:
            return dirs.temp;
        case BaseDir::app_config:
            return dirs.app_config;
        case BaseDir::app_data:
            return dirs.app_data;
        case BaseDir::app_local_data:
            return dirs.app_local_data;
        case BaseDir::app_cache:
            return dirs.app_cache;
        case BaseDir::app_log:
            return dirs.app_log;
        case BaseDir::desktop:
            return home_dir() / "Desktop";
        case BaseDir::executable:
            return home_dir() / ".local/bin";
        case BaseDir::font:
            return or_root(platform::data_home()) / "fonts";
        case BaseDir::home:
            return home_dir();
        case BaseDir::runtime: {
            auto runtime = platform::runtime_dir();
            if (!runtime)
                return fail("the runtime folder is unknown");
            return *runtime;
        }
        case BaseDir::template_dir:
            return home_dir() / "Templates";
    }
    return fail("unknown base directory " + std::to_string(number));
}

// Apart from resolve_directory and resolve, which start from a real folder, the commands work on
// the text of the path alone. Links are not looked at: normalize turns "a/link/.." into "a/"
// wherever link points.
Plugin path_plugin() {
    Plugin plugin{.name = "path", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    c.push_back({"resolve_directory", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(number, call.args().read<std::int32_t>("directory"));
                     VELTO_TRY(base, base_directory(core_of(call), number));
                     VELTO_TRY(path, call.args().optional<std::string>("path"));
                     if (path)
                         VELTO_TRY(within_bound(call, "path", path->size()));
                     stdfs::path out = base;
                     // An empty path is skipped because appending it would leave a slash at the
                     // end of the folder. An absolute path replaces the base: "/home/u" with
                     // "/etc" gives "/etc".
                     if (path && !path->empty())
                         out /= *path;
                     return text_answer(out.lexically_normal().string());
                 }});
    c.push_back({"join", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(parts, parts_member(call, "paths"));
                     stdfs::path out;
                     // An absolute part discards those before it: "a", "/b" and "c" give "/b/c".
                     for (const auto& part : parts)
                         out /= part;
                     return text_answer(out.lexically_normal().string());
                 }});
    c.push_back({"resolve", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(parts, parts_member(call, "paths"));
                     std::error_code error;
                     // The overload with an error code does not throw when the current directory
                     // cannot be read; it gives an empty path, and the parts then stand alone.
                     stdfs::path out = stdfs::current_path(error);
                     for (const auto& part : parts)
                         out /= part;
                     return text_answer(out.lexically_normal().string());
                 }});
    // Builds a command from a text function. The work is a plain function pointer, so only lambdas
    // without captures fit, and the command keeps its own copy of the pointer after this function
    // returns.
    auto one = [](std::string_view name, std::string (*work)(const stdfs::path&)) {
        return Command{name, Runs::at_once, [work](Call& call) -> Result<Payload> {
                           VELTO_TRY(path, path_member(call, "path"));
                           return text_answer(work(stdfs::path(path)));
                       }};
    };
    c.push_back(
        one("normalize", [](const stdfs::path& p) { return p.lexically_normal().string(); }));
    // "a/b" gives "a", "a/b/" gives "a/b", and a bare "a" gives an empty string.
    c.push_back(one("dirname", [](const stdfs::path& p) { return p.parent_path().string(); }));
    // The dot is cut off: "x.tar.gz" gives "gz", while ".profile" has no extension. The empty case
    // is kept apart because substr(1) throws on an empty string.
    c.push_back(one("extname", [](const stdfs::path& p) {
        auto ext = p.extension().string();
        return ext.empty() ? ext : ext.substr(1);
    }));
    c.push_back({"basename", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, path_member(call, "path"));
                     VELTO_TRY(ext, call.args().optional<std::string>("ext"));
                     std::string name = stdfs::path(path).filename().string();
                     // The suffix is compared as text, dot included: "a.txt" loses ".txt" to
                     // become "a", but with "txt" it becomes "a.". The ends_with test also keeps
                     // the subtraction below from wrapping round.
                     if (ext && !ext->empty() && name.ends_with(*ext)) {
                         name.resize(name.size() - ext->size());
                     }
                     return text_answer(name);
                 }});
    c.push_back({"is_absolute", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, path_member(call, "path"));
                     return Payload(json(stdfs::path(path).is_absolute()));
                 }});
    return plugin;
}

}  // namespace velto::fw::builtin
