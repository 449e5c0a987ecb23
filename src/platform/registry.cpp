/*
 * Stores typed values as files below a per-root folder. A write goes from Key::set through
 * value_file, which checks the key's state and access, to encode_data and an atomic file
 * replacement; a read goes from value_file through read_small_file to decode_data. A Key holds a
 * path and flags but no descriptor, so nothing is cached and each get reads the file again.
 * encode_data and decode_data must stay inverse, as must the two lookups in type_table.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"

#ifndef VELTO_REGISTRY_HKLM_DEFAULT
#define VELTO_REGISTRY_HKLM_DEFAULT "/var/lib/velto/registry"
#endif

namespace velto::platform::registry {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_value_file = 1024 * 1024;  // data plus the type line

struct TypeEntry {
    ValueType type;
    std::string_view name;
};
// Both directions of the type mapping read this table, so a name written by type_name is one
// type_from_name finds. Renaming an entry makes the files already stored under the old name
// undecodable.
constexpr std::array<TypeEntry, 6> type_table{{
    {ValueType::sz, "REG_SZ"},
    {ValueType::expand_sz, "REG_EXPAND_SZ"},
    {ValueType::multi_sz, "REG_MULTI_SZ"},
    {ValueType::dword, "REG_DWORD"},
    {ValueType::qword, "REG_QWORD"},
    {ValueType::binary, "REG_BINARY"},
}};

std::optional<ValueType> type_from_name(std::string_view name) {
    for (const auto& entry : type_table) {
        if (entry.name == name)
            return entry.type;
    }
    return std::nullopt;
}

// A key component or value name as a file name: ASCII letters folded to lower case, the safe
// characters kept, every other byte as %XX. A leading dot is escaped too, so "." and ".."
// never reach the file system and temporary files (".tmp-...") never clash with a name.
std::string encode_name(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    // ".Net/A" becomes "%2Enet%2Fa". "%" is itself escaped as "%25", so two names share a file
    // only when they differ in nothing but ASCII case.
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Unsigned, because a byte from 0x80 up could otherwise be negative and index outside the
        // hex table.
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 'A' && byte <= 'Z') {
            out.push_back(static_cast<char>(byte - 'A' + 'a'));
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' ||
                   byte == '-' || byte == ' ' || (byte == '.' && i > 0)) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

// Values are files whose name starts with "@" (which encode_name never leaves raw), so a
// value and a subkey of the same name can live side by side. "@" alone is the default value.
std::string value_file_name(std::string_view name) {
    return "@" + encode_name(name);
}

// Maps "App\Run" to <root>/app/run by encoding one component at a time; an empty subkey gives the
// root folder itself. Empty components, from a leading, doubled or trailing separator, answer
// EINVAL. The folder need not exist.
Result<fs::path> key_folder(Root root, std::string_view subkey) {
    VELTO_TRY(folder, root_folder(root));
    fs::path path = folder;
    while (!subkey.empty()) {
        auto cut = subkey.find('\\');
        auto part = subkey.substr(0, cut);
        if (part.empty())
            return os_error(EINVAL);
        path /= encode_name(part);
        if (cut == std::string_view::npos)
            break;
        subkey.remove_prefix(cut + 1);
        // The loop condition alone would end quietly here and take "App\" for "App".
        if (subkey.empty())
            return os_error(EINVAL);  // a trailing separator
    }
    return path;
}

mode_t folder_mode(Root root) {
    return root == Root::current_user ? 0700 : 0755;
}

// Tests that the folder exists and grants the access asked for, so create and open fail early
// instead of at the first get or set.
Result<void> check_folder(const fs::path& folder, Access access) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return os_error(errno);
    if (!S_ISDIR(info.st_mode))
        return os_error(ENOTDIR);
    // Search permission is needed to reach the files by name; write permission on the folder is
    // needed because replacing a value creates and renames a file in it.
    int wanted = R_OK | X_OK | (access == Access::all ? W_OK : 0);
    // AT_EACCESS tests the effective user, the one later opens are judged by; the default would
    // test the real user.
    if (::faccessat(AT_FDCWD, folder.c_str(), wanted, AT_EACCESS) != 0)
        return os_error(errno);
    return {};
}

// The type line, then the data: text and bytes unchanged, numbers in decimal. A dword 16 is stored
// as "REG_DWORD\n16".
std::string encode_data(const Value& value) {
    std::string out(type_name(value.type));
    out.push_back('\n');
    switch (value.type) {
        case ValueType::sz:
        case ValueType::expand_sz:
        case ValueType::binary:
            out += value.text;
            break;
        case ValueType::multi_sz:
            // A NUL ends each text instead of separating them, so an empty list (no data) differs
            // from a list of one empty text (a single NUL).
            for (const auto& text : value.texts) {
                out += text;
                out.push_back('\0');
            }
            break;
        case ValueType::dword:
        case ValueType::qword:
            out += std::to_string(value.number);
            break;
    }
    return out;
}

// Reverses encode_data. Content that does not fit the format answers EBADMSG, which tells a
// damaged value from a missing one.
Result<Value> decode_data(std::string_view stored) {
    // Only the first line feed splits, so the data may hold further ones.
    auto line_end = stored.find('\n');
    if (line_end == std::string_view::npos)
        return os_error(EBADMSG);
    auto type = type_from_name(stored.substr(0, line_end));
    if (!type)
        return os_error(EBADMSG);
    std::string_view data = stored.substr(line_end + 1);
    Value value;
    value.type = *type;
    switch (*type) {
        case ValueType::sz:
        case ValueType::expand_sz:
        case ValueType::binary:
            value.text = std::string(data);
            break;
        case ValueType::multi_sz:
            while (!data.empty()) {
                // Data that does not end in NUL was cut short or not written by encode_data.
                auto nul = data.find('\0');
                if (nul == std::string_view::npos)
                    return os_error(EBADMSG);
                value.texts.emplace_back(data.substr(0, nul));
                data.remove_prefix(nul + 1);
            }
            break;
        case ValueType::dword:
        case ValueType::qword: {
            std::uint64_t number = 0;
            auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), number);
            // The whole data must be one decimal number that fits 64 bits: "12\n", "-1" and "" are
            // refused, so a file edited by hand must not gain a final line feed.
            if (error != std::errc() || end != data.data() + data.size() || data.empty()) {
                return os_error(EBADMSG);
            }
            if (*type == ValueType::dword && number > 0xFFFFFFFFull)
                return os_error(EBADMSG);
            value.number = number;
            break;
        }
    }
    return value;
}

// Reads the whole file, up to max_value_file bytes. The kind of file is checked on the open
// descriptor, so the file checked is the file read.
Result<std::string> read_small_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return os_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_error(errno);
    if (!S_ISREG(info.st_mode))
        return os_error(S_ISDIR(info.st_mode) ? EISDIR : EBADMSG);
    std::string out;
    std::array<char, 4096> buffer{};
    for (;;) {
        const auto got = read_some_until(fd.get(), buffer, std::nullopt);
        if (!got)
            return os_error(got.error().code);
        if (*got == 0)
            break;
        out.append(buffer.data(), *got);
        // Counted while reading, not taken from the reported size, so a file that grows meanwhile
        // is still bounded. The buffer overshoots the limit by at most one 4096-byte block.
        if (out.size() > max_value_file)
            return os_error(EFBIG);
    }
    return out;
}

}  // namespace

// "REG_NONE" answers for a type outside the table; type_from_name does not know it, so such a
// value would not decode.
std::string_view type_name(ValueType type) {
    for (const auto& entry : type_table) {
        if (entry.type == type)
            return entry.name;
    }
    return "REG_NONE";
}

// Leaves the type alone: it relies on sz being the default in Value.
Value Value::sz(std::string text) {
    Value value;
    value.text = std::move(text);
    return value;
}
Value Value::expand_sz(std::string text) {
    Value value;
    value.type = ValueType::expand_sz;
    value.text = std::move(text);
    return value;
}
Value Value::multi_sz(std::vector<std::string> texts) {
    Value value;
    value.type = ValueType::multi_sz;
    value.texts = std::move(texts);
    return value;
}
Value Value::dword(std::uint32_t number) {
    Value value;
    value.type = ValueType::dword;
    value.number = number;
    return value;
}
Value Value::qword(std::uint64_t number) {
    Value value;
    value.type = ValueType::qword;
    value.number = number;
    return value;
}
// The bytes share the text field with the string types; only the type tells them apart.
Value Value::binary(std::string bytes) {
    Value value;
    value.type = ValueType::binary;
    value.text = std::move(bytes);
    return value;
}

// The texts "a" and "b" give "a\nb". An empty multi_sz gives an empty text, not nullopt, which is
// kept for types without text.
std::optional<std::string> Value::as_text() const {
    switch (type) {
        case ValueType::sz:
        case ValueType::expand_sz:
            return text;
        case ValueType::multi_sz: {
            std::string joined;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i > 0)
                    joined.push_back('\n');
                joined += texts[i];
            }
            return joined;
        }
        default:
            return std::nullopt;
    }
}

// The variable is read on each call, and one set to the empty string counts as unset. Only
// current_user without its variable can fail, when config_dir does.
Result<fs::path> root_folder(Root root) {
    const char* variable =
        root == Root::current_user ? "VELTO_REGISTRY_HKCU" : "VELTO_REGISTRY_HKLM";
    if (const char* set = std::getenv(variable); set != nullptr && set[0] != '\0') {
        return fs::path(set);
    }
    if (root == Root::local_machine)
        return fs::path(VELTO_REGISTRY_HKLM_DEFAULT);
    return config_dir().transform([](const fs::path& config) { return config / "registry"; });
}

// Does no checking; create and open call it only after check_folder has passed.
Key::Key(Root root, fs::path folder, Access access)
    : m_root(root), m_folder(std::move(folder)), m_access(access), m_open(true) {}

// The source is left closed, so its later calls answer EBADF instead of using a moved-from path.
Key::Key(Key&& other) noexcept
    : m_root(other.m_root),
      m_folder(std::move(other.m_folder)),
      m_access(other.m_access),
      m_open(std::exchange(other.m_open, false)) {}

Key& Key::operator=(Key&& other) noexcept {
    // Moving a path onto itself could leave it in an unspecified state.
    if (this != &other) {
        m_root = other.m_root;
        m_folder = std::move(other.m_folder);
        m_access = other.m_access;
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

// check_folder still has to run after make_folders, because a folder that already existed may not
// be writable for this user.
Result<Key> Key::create(Root root, std::string_view subkey) {
    VELTO_TRY(folder, key_folder(root, subkey));
    VELTO_TRY(make_folders(folder, folder_mode(root)));
    VELTO_TRY(check_folder(folder, Access::all));
    return Key(root, std::move(folder), Access::all);
}

// Creates nothing: a missing key comes back as ENOENT from check_folder.
Result<Key> Key::open(Root root, std::string_view subkey, Access access) {
    VELTO_TRY(folder, key_folder(root, subkey));
    VELTO_TRY(check_folder(folder, access));
    return Key(root, std::move(folder), access);
}

// There is no descriptor to release; the flag alone makes value_file refuse, so closing twice does
// no harm.
void Key::close() noexcept {
    m_open = false;
}

// The gate for get, set and value_location. A closed key answers EBADF even where the access would
// be too low as well; the file need not exist.
Result<fs::path> Key::value_file(std::string_view name, Access needed) const {
    if (!m_open)
        return os_error(EBADF);
    if (needed == Access::all && m_access != Access::all)
        return os_error(EACCES);
    return m_folder / value_file_name(name);
}

Result<void> Key::set(std::string_view name, const Value& value) const {
    VELTO_TRY(file, value_file(name, Access::all));
    // Value's fields are public, so a dword can hold more than Value::dword lets in. 0xFFFFFFFF
    // passes; 0x100000000 is refused here, since decode_data would reject the stored file.
    if (value.type == ValueType::dword && value.number > 0xFFFFFFFFull)
        return os_error(EINVAL);
    // Per-user values stay private; machine-wide ones are readable by every user.
    mode_t mode = m_root == Root::current_user ? 0600 : 0644;
    if (const int error = write_file_atomically(file, encode_data(value), mode))
        return os_error(error);
    return {};
}

// Stores sz whatever was there before, so replacing an expand_sz or multi_sz value changes its
// type.
Result<void> Key::set_string(std::string_view name, std::string_view text) const {
    return set(name, Value::sz(std::string(text)));
}

Result<void> Key::set_dword(std::string_view name, std::uint32_t number) const {
    return set(name, Value::dword(number));
}

// The first step that fails ends the chain and its error is returned; a missing value is ENOENT
// from opening the file.
Result<Value> Key::get(std::string_view name) const {
    return value_file(name, Access::read).and_then(read_small_file).and_then(decode_data);
}

Result<std::string> Key::get_string(std::string_view name) const {
    VELTO_TRY(value, get(name));
    auto text = value.as_text();
    if (!text)
        return os_error(EINVAL);
    return std::move(*text);
}

// The type must match exactly: a qword is refused even when its number would fit.
Result<std::uint32_t> Key::get_dword(std::string_view name) const {
    VELTO_TRY(value, get(name));
    if (value.type != ValueType::dword)
        return os_error(EINVAL);
    // Loses nothing, as decode_data has refused a dword above 0xFFFFFFFF.
    return static_cast<std::uint32_t>(value.number);
}

}  // namespace velto::platform::registry
