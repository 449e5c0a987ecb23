// The fs plugin: every path passes the scope, then is acted on through descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "framework/plugins/detail/common.hpp"
#include "framework/plugins/fs_content.hpp"
#include "framework/plugins/fs_descriptors.hpp"
#include "platform/fd.hpp"
#include "platform/folder_walk.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::fw::builtin {
namespace {

namespace stdfs = std::filesystem;

// The options object of an fs call, or null.
json options_of(const CommandArgs& args) {
    auto options = args.read<json>("options");
    return options && options->is_object() ? std::move(*options) : json(nullptr);
}

json options_of(const Call& call) {
    return options_of(call.args());
}

std::optional<std::int64_t> base_dir_option(const json& options, std::string_view key) {
    if (!options.is_object())
        return std::nullopt;
    auto it = options.find(key);
    if (it == options.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

bool flag_option(const json& options, std::string_view key) {
    if (!options.is_object())
        return false;
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The path of `key`, joined to the options' base directory when one is given, checked
// against the scope.
Result<stdfs::path> scoped_path(const CommandArgs& args, Core& core, std::string_view key,
                                std::string_view base_key = "baseDir", bool entry = false) {
    VELTO_TRY(path, args.read<std::string_view>(key));
    // Refused before anything reads it: the system ends a name at a NUL, so a path holding one
    // names something other than what any check would see; and one past the bound would cost
    // some fifty bytes a part in every step below.
    if (path.size() > max_path_length || path.find('\0') != std::string_view::npos)
        return forbidden_path(path);
    stdfs::path full(path);
    if (auto base = base_dir_option(options_of(args), base_key)) {
        if (full.is_absolute())
            return forbidden_path(path);
        VELTO_TRY(dir, base_directory(core, *base));
        full = dir / full;
    }
    const FsScope& scope = core.fs_scope();
    return entry ? scope.check_entry(full.string()) : scope.check(full.string());
}

Result<stdfs::path> scoped_path(const Call& call, std::string_view key,
                                std::string_view base_key = "baseDir", bool entry = false) {
    return scoped_path(call.args(), core_of(call), key, base_key, entry);
}

// The entry itself (a link, not its target): what remove and rename act on.
Result<stdfs::path> scoped_entry(const Call& call, std::string_view key,
                                 std::string_view base_key = "baseDir") {
    return scoped_path(call, key, base_key, true);
}

// Opened non-blocking: a pipe without a writer neither holds the open nor the read for ever.
Result<Bytes> read_all(const FsScope& scope, const stdfs::path& path) {
    VELTO_TRY(fd, open_scoped(scope, path, O_RDONLY | O_NONBLOCK));
    return read_fd(fd.get(), path);
}

Result<void> write_all(const FsScope& scope, const stdfs::path& path, std::string_view data,
                       const json& options) {
    const bool append = flag_option(options, "append");
    const bool create = !(options.is_object() && options.contains("create") &&
                          options["create"].is_boolean() && !options["create"].get<bool>());
    // Opened non-blocking, so that a pipe in the file's place without a reader fails at once
    // instead of holding the open for ever, and a reader that stops taking the bytes holds each
    // write at most the idle limit.
    int flags = O_WRONLY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    mode_t mode = 0666;
    // An exclusive create makes a new file of ours or nothing: never an existing file, never
    // through a link.
    if (flag_option(options, "createNew")) {
        flags |= O_CREAT | O_EXCL;
        mode = 0600;
    } else if (create) {
        flags |= O_CREAT;
    }
    auto fd = open_scoped(scope, path, flags, mode);
    if (!fd) {
        if (errno == EEXIST && (flags & O_EXCL) != 0) {
            return fail("failed to create file " + clipped(path) + ": it exists");
        }
        if (errno == ENOENT && !create) {
            return fail("failed to open file " + clipped(path) + ": it does not exist");
        }
        return std::move(fd).error();
    }
    return write_fd(fd->get(), data, path);
}

// An open file or line reader the page holds by resource id. Its own lock: two calls on one
// id may run side by side as tasks.
struct FsResource {
    enum class Kind { writer, lines } kind;
    std::mutex mutex;
    // A writer's file, opened on the descriptor's own link: the very file that was checked.
    std::fstream file;
    stdfs::path path;
    platform::Fd fd;
    std::optional<FileLines> lines;  // a line reader's
};

// Whether the descriptor is a regular file's: what a command that sizes or keeps a file needs.
bool regular_file(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::shared_ptr<FsResource>> fs_resource(const Call& call, FsResource::Kind kind) {
    VELTO_TRY(rid, call.args().read<std::int32_t>("rid"));
    auto any = rid > 0 ? core_of(call).resource(static_cast<std::uint32_t>(rid)) : nullptr;
    auto resource = std::static_pointer_cast<FsResource>(any);
    if (!resource || resource->kind != kind) {
        return fail("resource id " + std::to_string(rid) + " is invalid");
    }
    return resource;
}

Result<std::string> byte_array(const json& data, std::string_view command) {
    if (!data.is_array())
        return fail(std::string(command) + " expects data as an array of bytes");
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& element : data) {
        if (!element.is_number_integer() || element.get<std::int64_t>() < 0 ||
            element.get<std::int64_t>() > 255) {
            return fail(std::string(command) + " expects data as an array of bytes");
        }
        bytes.push_back(static_cast<char>(element.get<std::int64_t>()));
    }
    return bytes;
}

void add_fs_resource_commands(std::vector<Command>& c) {
    c.push_back(
        {"create", Runs::task, [](Call& call) -> Result<Payload> {
             VELTO_TRY(path, scoped_path(call, "path"));
             // Non-blocking, and emptied only once it is known to be a file: a pipe or a
             // device in its place is refused, neither waited on nor written into.
             VELTO_TRY(fd, open_scoped(core_of(call).fs_scope(), path,
                                       O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY));
             if (!regular_file(fd.get()))
                 return fail("failed to create file " + clipped(path) + ": not a file");
             if (::ftruncate(fd.get(), 0) != 0)
                 return fail("failed to create file " + clipped(path) + ": " + errno_text());
             auto resource = std::make_shared<FsResource>();
             resource->kind = FsResource::Kind::writer;
             resource->path = path;
             resource->fd = std::move(fd);
             resource->file.open(fd_link(resource->fd.get()),
                                 std::ios::binary | std::ios::in | std::ios::out);
             if (!resource->file)
                 return fail("failed to create file " + clipped(path) + ": " + errno_text());
             return Payload(json(core_of(call).add_resource(resource)));
         }});
    c.push_back({"write", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(resource, fs_resource(call, FsResource::Kind::writer));
                     VELTO_TRY(data, call.args().read<json>("data"));
                     VELTO_TRY(bytes, byte_array(data, "write"));
                     std::lock_guard lock(resource->mutex);
                     auto& file = resource->file;
                     file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                     file.flush();
                     if (!file)
                         return fail("failed to write file " + clipped(resource->path) + ": " +
                                     errno_text());
                     return Payload(json(bytes.size()));
                 }});
    c.push_back(
        {"ftruncate", Runs::task, [](Call& call) -> Result<Payload> {
             VELTO_TRY(resource, fs_resource(call, FsResource::Kind::writer));
             VELTO_TRY(len, call.args().optional<std::uint32_t>("len"));
             std::lock_guard lock(resource->mutex);
             resource->file.flush();
             if (::ftruncate(resource->fd.get(), static_cast<off_t>(len.value_or(0))) != 0) {
                 return fail("failed to truncate " + clipped(resource->path) + ": " + errno_text());
             }
             return null_answer();
         }});
    // Opened non-blocking, so that a pipe is read as read_file reads it: never waited on for
    // longer than the idle limit a piece.
    c.push_back({"read_text_file_lines", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, scoped_path(call, "path"));
                     VELTO_TRY(fd, open_scoped(core_of(call).fs_scope(), path,
                                               O_RDONLY | O_NONBLOCK | O_NOCTTY));
                     auto resource = std::make_shared<FsResource>();
                     resource->kind = FsResource::Kind::lines;
                     resource->path = path;
                     resource->lines.emplace(std::move(fd), path);
                     return Payload(json(core_of(call).add_resource(resource)));
                 }});
    // The next line without its line ending, or null at the end. The reader is closed at the end
    // and after an error (a line past the bound, a failed read): the page cannot tell how much of
    // a line an error took, so going on could hand it a part of one as a whole.
    c.push_back({"read_text_file_lines_next", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(resource, fs_resource(call, FsResource::Kind::lines));
                     auto line = [&] {
                         std::lock_guard lock(resource->mutex);
                         return resource->lines->next();
                     }();
                     if (!line || !*line) {
                         auto rid = call.args().read<std::int32_t>("rid");
                         core_of(call).close_resource(static_cast<std::uint32_t>(*rid));
                         if (!line)
                             return std::move(line).error();
                         return Payload(json(nullptr));
                     }
                     std::string& text = **line;
                     // Most lines are valid UTF-8 already, and a long one is then not copied.
                     if (!records::is_valid_utf8(text))
                         text = records::utf8_lossy(text);
                     return Payload(json(std::move(text)));
                 }});
}

// write_text_file and write_file: the checked path, then the data as `read_data` finds it.
template <class ReadData>
Result<Payload> write_command(Call& call, ReadData read_data) {
    VELTO_TRY(path, scoped_path(call, "path"));
    VELTO_TRY(data, read_data());
    VELTO_TRY(write_all(core_of(call).fs_scope(), path, data, options_of(call)));
    return null_answer();
}

// The arguments beside the bytes of a bytes call, from its headers: "path" percent-encoded (a
// header carries no byte of every kind), "options" as JSON text.
Result<json> header_arguments(const Call& call) {
    json args = json::object();
    const Headers& headers = call.headers();
    if (auto path = headers.find("path"); path != headers.end())
        args["path"] = records::percent_decode(path->second);
    if (auto options = headers.find("options"); options != headers.end()) {
        auto parsed = records::parse_json(options->second);
        if (!parsed) {
            return fail("invalid args `options` for command `" + std::string(call.command()) +
                        "`: " + parsed.error().message);
        }
        args["options"] = std::move(*parsed);
    }
    return args;
}

// write_file with the bytes as the payload: written from where they arrived, never copied.
Result<Payload> write_bytes(Call& call, const Bytes& bytes) {
    VELTO_TRY(arguments, header_arguments(call));
    const Payload payload(std::move(arguments));
    const CommandArgs args(call.command(), payload);
    VELTO_TRY(path, scoped_path(args, core_of(call), "path"));
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    VELTO_TRY(write_all(core_of(call).fs_scope(), path, data, options_of(args)));
    return null_answer();
}

}  // namespace

Plugin fs_plugin() {
    Plugin plugin{.name = "fs", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    // The bridge decodes a text file's bytes as UTF-8.
    const auto read_file = [](Call& call) -> Result<Payload> {
        VELTO_TRY(path, scoped_path(call, "path"));
        VELTO_TRY(bytes, read_all(core_of(call).fs_scope(), path));
        return Payload(std::move(bytes));
    };
    c.push_back({"read_file", Runs::task, read_file});
    c.push_back({"read_text_file", Runs::task, read_file});
    c.push_back({"write_text_file", Runs::task, [](Call& call) {
                     return write_command(call,
                                          [&] { return call.args().read<std::string>("data"); });
                 }});
    // The page sends the bytes as the payload, path and options as headers; a caller may still
    // send {path, data: [bytes as numbers], options}.
    c.push_back({"write_file", Runs::task, [](Call& call) {
                     if (const auto* bytes = std::get_if<Bytes>(&call.args().payload()))
                         return write_bytes(call, *bytes);
                     return write_command(call, [&]() -> Result<std::string> {
                         VELTO_TRY(data, call.args().read<json>("data"));
                         return byte_array(data, "write_file");
                     });
                 }});
    c.push_back({"exists", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, scoped_path(call, "path"));
                     // A link that leads nowhere is no file of the scope.
                     return Payload(json(
                         static_cast<bool>(open_scoped(core_of(call).fs_scope(), path, O_PATH))));
                 }});
    // mkdir, remove and rename act inside the folders the walk opened, never by path again.
    c.push_back(
        {"mkdir", Runs::task, [](Call& call) -> Result<Payload> {
             VELTO_TRY(path, scoped_path(call, "path"));
             const FsScope& scope = core_of(call).fs_scope();
             stdfs::path folder = path;
             if (!folder.has_filename())
                 folder = folder.parent_path();  // "dir/" names "dir"
             const bool recursive = flag_option(options_of(call), "recursive");
             // A base folder is made by its own routine ($TEMP privately), never here.
             if (const auto* base = scope.base_of(folder); base && base->path == folder) {
                 struct stat info {};
                 const bool existed = ::lstat(folder.c_str(), &info) == 0;
                 VELTO_TRY(open_base(*base, path, "create directory", true));
                 if (existed && !recursive)
                     return fail("failed to create directory " + clipped(path) + ": it exists");
                 return null_answer();
             }
             if (recursive) {
                 VELTO_TRY(open_folder(scope, folder, path, "create directory", true));
                 return null_answer();
             }
             VELTO_TRY(parent, open_folder(scope, folder.parent_path(), path, "create directory"));
             if (!platform::plain_name(folder.filename().native()))
                 return forbidden_path(path.native());
             if (::mkdirat(parent.get(), folder.filename().c_str(), 0777) != 0) {
                 if (errno == EEXIST)
                     return fail("failed to create directory " + clipped(path) + ": it exists");
                 return fail(io_error("create directory", path, last_error()));
             }
             return null_answer();
         }});
    c.push_back(
        {"read_dir", Runs::task, [](Call& call) -> Result<Payload> {
             VELTO_TRY(path, scoped_path(call, "path"));
             VELTO_TRY(fd, open_scoped(core_of(call).fs_scope(), path, O_RDONLY | O_DIRECTORY));
             const Listing listing = listing_of(fd);
             if (!listing)
                 return fail("failed to read directory " + clipped(path) + ": " + errno_text());
             json out = json::array();
             while (const dirent* entry = ::readdir(listing.get())) {
                 const std::string name = entry->d_name;
                 if (name == "." || name == "..")
                     continue;
                 // What the entry itself is, never what a link of it leads to: that may lie
                 // outside the scope.
                 mode_t kind = DTTOIF(entry->d_type);
                 if (entry->d_type == DT_UNKNOWN) {
                     struct stat info {};
                     const bool known = ::fstatat(::dirfd(listing.get()), entry->d_name, &info,
                                                  AT_SYMLINK_NOFOLLOW) == 0;
                     kind = known ? info.st_mode : 0;
                 }
                 out.push_back({{"name", name},
                                {"isDirectory", S_ISDIR(kind)},
                                {"isFile", S_ISREG(kind)},
                                {"isSymlink", S_ISLNK(kind)}});
             }
             return Payload(std::move(out));
         }});
    c.push_back({"remove", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, scoped_entry(call, "path"));
                     VELTO_TRY(parent, open_folder(core_of(call).fs_scope(), path.parent_path(),
                                                   path, "remove"));
                     const std::string name = path.filename().string();
                     const bool recursive = flag_option(options_of(call), "recursive");
                     const int error = recursive ? remove_tree_at(parent.get(), name)
                                                 : remove_at(parent.get(), name);
                     if (error == ENOENT) {
                         if (recursive)
                             return null_answer();
                         return fail("failed to remove " + clipped(path) + ": it does not exist");
                     }
                     if (error != 0)
                         return fail(io_error("remove", path, {error, std::generic_category()}));
                     return null_answer();
                 }});
    c.push_back({"rename", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(from, scoped_entry(call, "oldPath", "oldPathBaseDir"));
                     VELTO_TRY(to, scoped_entry(call, "newPath", "newPathBaseDir"));
                     const FsScope& scope = core_of(call).fs_scope();
                     VELTO_TRY(from_dir, open_folder(scope, from.parent_path(), from, "rename"));
                     VELTO_TRY(to_dir, open_folder(scope, to.parent_path(), from, "rename"));
                     if (!platform::plain_name(from.filename().native()))
                         return forbidden_path(from.native());
                     if (!platform::plain_name(to.filename().native()))
                         return forbidden_path(to.native());
                     if (::renameat(from_dir.get(), from.filename().c_str(), to_dir.get(),
                                    to.filename().c_str()) != 0) {
                         return fail(io_error("rename", from, last_error()));
                     }
                     return null_answer();
                 }});
    c.push_back({"copy_file", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(from, scoped_path(call, "fromPath", "fromPathBaseDir"));
                     VELTO_TRY(to, scoped_path(call, "toPath", "toPathBaseDir"));
                     const FsScope& scope = core_of(call).fs_scope();
                     // Non-blocking, so that a pipe in the source's place is refused, not waited
                     // on.
                     VELTO_TRY(in, open_scoped(scope, from, O_RDONLY | O_NONBLOCK));
                     struct stat info {};
                     if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
                         return fail("failed to copy " + clipped(from) + ": not a file");
                     }
                     // Emptied only once it is known to be another file: a copy onto itself (or a
                     // link of it) leaves it as it is.
                     VELTO_TRY(out, open_scoped(scope, to, O_WRONLY | O_CREAT | O_NONBLOCK,
                                                info.st_mode & 0777));
                     struct stat target {};
                     if (::fstat(out.get(), &target) != 0)
                         return fail(io_error("write file", to, last_error()));
                     if (target.st_dev == info.st_dev && target.st_ino == info.st_ino)
                         return null_answer();
                     if (!S_ISREG(target.st_mode))
                         return fail("failed to write file " + clipped(to) + ": not a file");
                     if (::ftruncate(out.get(), 0) != 0)
                         return fail(io_error("write file", to, last_error()));
                     VELTO_TRY(copy_fd(in.get(), info, out.get(), from, to));
                     return null_answer();
                 }});
    c.push_back({"truncate", Runs::task, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(path, scoped_path(call, "path"));
                     VELTO_TRY(len, call.args().optional<std::uint32_t>("len"));
                     // Looked at before it is opened for writing: only a file has a size to set,
                     // and opening a pipe or a device to write could wait or act on it.
                     VELTO_TRY(entry, open_scoped(core_of(call).fs_scope(), path, O_PATH));
                     if (!regular_file(entry.get()))
                         return fail("failed to truncate " + clipped(path) + ": not a file");
                     platform::Fd fd(::open(fd_link(entry.get()).c_str(), O_WRONLY | O_CLOEXEC));
                     if (!fd)
                         return fail("failed to truncate " + clipped(path) + ": " + errno_text());
                     if (::ftruncate(fd.get(), static_cast<off_t>(len.value_or(0))) != 0) {
                         return fail("failed to truncate " + clipped(path) + ": " + errno_text());
                     }
                     return null_answer();
                 }});
    add_fs_resource_commands(c);
    return plugin;
}

}  // namespace velto::fw::builtin
