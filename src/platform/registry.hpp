#pragma once
// A small registry of keys and typed values, in place of the Windows registry.
//
// Storage: every key is a folder, every value one small file in its key's folder holding a
// type line ("REG_SZ", "REG_DWORD", ...) and the data. Key path components are separated by
// "\" and, like value names, compared without regard to ASCII case. A value is written to a
// temporary file in the key's folder and renamed over the old one, so a reader (or a crash)
// only ever sees the old or the new value, never a half-written one.
//
// Roots:
//   current_user   $VELTO_REGISTRY_HKCU, else <config folder>/registry (see platform/paths.hpp)
//   local_machine  $VELTO_REGISTRY_HKLM, else the build's VELTO_REGISTRY_HKLM_DEFAULT
//                  (a root-owned folder; only root can write below it)
//
// Errors carry the system's text and code: "Permission denied (os error 13)", and
// "No such file or directory (os error 2)" for a key or value that does not exist.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::platform::registry {

enum class Root { current_user, local_machine };

enum class ValueType { sz, expand_sz, multi_sz, dword, qword, binary };

// The stored form's name of a type: "REG_SZ", "REG_EXPAND_SZ", ...
std::string_view type_name(ValueType type);

struct Value {
    ValueType type = ValueType::sz;
    std::string text;                // sz, expand_sz: the text; binary: the bytes
    std::vector<std::string> texts;  // multi_sz
    std::uint64_t number = 0;        // dword (0 .. 2^32-1), qword

    static Value sz(std::string text);
    static Value expand_sz(std::string text);
    static Value multi_sz(std::vector<std::string> texts);
    static Value dword(std::uint32_t number);
    static Value qword(std::uint64_t number);
    static Value binary(std::string bytes);

    // The value as text, for the three text types: sz and expand_sz as stored (no variable is
    // expanded), multi_sz with its texts joined by line feeds. Other types have no text.
    std::optional<std::string> as_text() const;
    bool operator==(const Value&) const = default;
};

// Read access lets a key be queried; all access also lets it be written.
enum class Access { read, all };

// The folder that holds a root's keys.
Result<std::filesystem::path> root_folder(Root root);

// An open key. Closing it (or destroying it) ends its use; a closed key answers
// "Bad file descriptor (os error 9)". Moving hands the key over.
class Key {
public:
    // Creates the key and every missing key above it, or opens it where it exists, with all
    // access. `subkey` is a "\"-separated path below the root; empty means the root itself.
    static Result<Key> create(Root root, std::string_view subkey);
    // Opens an existing key.
    static Result<Key> open(Root root, std::string_view subkey, Access access = Access::read);

    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() = default;

    // Writes (replaces) the value `name`; the empty name is the key's default value.
    Result<void> set(std::string_view name, const Value& value) const;
    Result<void> set_string(std::string_view name, std::string_view text) const;
    Result<void> set_dword(std::string_view name, std::uint32_t number) const;
    // Reads the value `name`.
    Result<Value> get(std::string_view name) const;
    // Reads a text value (sz, expand_sz, multi_sz as Value::as_text); any other type answers
    // "Invalid argument (os error 22)".
    Result<std::string> get_string(std::string_view name) const;
    Result<std::uint32_t> get_dword(std::string_view name) const;

    void close() noexcept;
    bool is_open() const noexcept { return m_open; }
    // The key's folder (for diagnostics and tests).
    const std::filesystem::path& folder() const noexcept { return m_folder; }
    // The file that holds (or would hold) the value `name`, for checks of who may change it.
    Result<std::filesystem::path> value_location(std::string_view name) const {
        return value_file(name, Access::read);
    }

private:
    Key(Root root, std::filesystem::path folder, Access access);
    Result<std::filesystem::path> value_file(std::string_view name, Access needed) const;

    Root m_root = Root::current_user;
    std::filesystem::path m_folder;
    Access m_access = Access::read;
    bool m_open = false;
};

}  // namespace velto::platform::registry
