/*
 * Finds a `.env` file by walking up from a folder and feeds it line by line through a small parser
 * into the process environment. The loader opens and checks the file, strips a trailing carriage
 * return from each line and hands it to the parser, which decodes it to code points and builds
 * name and value in one forward pass. A `$` in a value calls back to the loader's lookup, which
 * asks the environment first and then the file's earlier lines, so line order matters. The first
 * line that fails ends the loading, and what earlier lines set stays set.
 */
#include "app/env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/fd.hpp"
#include "platform/line_reader.hpp"
#include "records/char_class.hpp"
#include "records/utf8.hpp"

namespace velto::app {
namespace fs = std::filesystem;

namespace {

// ---- UTF-8 ---------------------------------------------------------------------------------

using records::append_utf8;
using records::decode_utf8;

// The parser cuts names out of code points; they go back to UTF-8 here before they meet the lookup
// or the caller.
std::string to_utf8(std::u32string_view codes) {
    std::string out;
    for (char32_t code : codes)
        append_utf8(out, code);
    return out;
}

// ---- character classes ---------------------------------------------------------------------

using records::is_unicode_space;

// Assigned names are held to ASCII letters, while a bare `$name` in a value may use letters of any
// script.
bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// ---- one line ------------------------------------------------------------------------------

class LineParser {
public:
    LineParser(std::u32string_view line, const EnvLookup& lookup)
        : m_line(line), m_lookup(lookup) {}

    // One pass per parser: m_pos moves forward and is not reset. An empty optional means a blank
    // or comment line, which callers must tell apart from an error.
    Result<std::optional<EnvAssignment>> parse() {
        // Trimming comes before any quote or escape is looked at, so a blank at the very end of
        // the line is not part of the value unless a closing quote follows it.
        while (!m_line.empty() && is_unicode_space(m_line.back()))
            m_line.remove_suffix(1);
        skip_space();
        if (at_end() || peek() == '#')
            return std::optional<EnvAssignment>{};

        auto name = read_name();
        if (!name)
            return std::move(name).error();
        skip_space();
        // `export A=1` reads "export", sees 'A' instead of '=' and reads the real name. `export=1`
        // and `export =1` find the '=' and assign a variable that is itself called export.
        if (*name == U"export" && (at_end() || peek() != '=')) {
            name = read_name();
            if (!name)
                return std::move(name).error();
            skip_space();
        }
        if (at_end() || peek() != '=')
            return error("expected '=' after the name");
        ++m_pos;
        skip_space();

        EnvAssignment assignment{.name = to_utf8(*name), .value = {}};
        // `A=` and `A= # note` both give an empty value, not an error. A '#' directly after other
        // value text, as in `A=b#c`, belongs to the value.
        if (at_end() || peek() == '#')
            return std::optional<EnvAssignment>{std::move(assignment)};
        VELTO_TRY(value, read_value());
        assignment.value = std::move(value);
        return std::optional<EnvAssignment>{std::move(assignment)};
    }

private:
    enum class Quote { plain, single, dbl };

    bool at_end() const { return m_pos >= m_line.size(); }
    char32_t peek() const { return m_line[m_pos]; }
    void skip_space() {
        while (!at_end() && is_unicode_space(peek()))
            ++m_pos;
    }
    // The position is 1-based and counts code points, not bytes. For `A=b c` the parser has passed
    // the blank and stands at index 4, so the message says character 5.
    Error error(std::string_view what) const {
        return fail("line does not parse at character " + std::to_string(m_pos + 1) + ": " +
                    std::string(what));
    }

    Result<std::u32string> read_name() {
        if (at_end() || !(is_ascii_letter(peek()) || peek() == '_')) {
            return error("a name must start with an ASCII letter or '_'");
        }
        std::size_t start = m_pos++;
        while (!at_end() && (is_ascii_letter(peek()) || is_ascii_digit(peek()) || peek() == '_' ||
                             peek() == '.')) {
            ++m_pos;
        }
        return std::u32string(m_line.substr(start, m_pos - start));
    }

    // An unknown or empty name adds nothing and is no error: with X unset, `a${X}b` gives "ab",
    // and so does `a${}b`.
    void append_variable(std::u32string_view name, std::string& out) const {
        if (name.empty())
            return;
        if (auto value = m_lookup(to_utf8(name)))
            out += *value;
    }

    // After a '$': appends the substitution and leaves m_pos at the next character to handle.
    Result<void> substitute(std::string& out) {
        // Braces take whatever stands before the next '}' as the name, without checking its
        // characters; the lookup has to cope with names such as `A=B`.
        if (!at_end() && peek() == '{') {
            auto close = m_line.find(U'}', m_pos + 1);
            if (close == std::u32string_view::npos)
                return error("unfinished '${'");
            append_variable(m_line.substr(m_pos + 1, close - m_pos - 1), out);
            m_pos = close + 1;
            return {};
        }
        // A bare name: letters and digits of any script.
        std::size_t start = m_pos;
        while (!at_end() && records::is_unicode_alphanumeric(peek()))
            ++m_pos;
        append_variable(m_line.substr(start, m_pos - start), out);
        return {};
    }

    // After a '\': appends the escaped character; a '\' at the very end is dropped.
    Result<void> escape(std::string& out) {
        if (at_end())
            return {};
        char32_t c = peek();
        switch (c) {
            case '\\':
            case '\'':
            case '"':
            case '$':
            case ' ':
                append_utf8(out, c);
                break;
            case 'n':
                out.push_back('\n');
                break;
            default:
                // m_pos still points at the refused character here, so the error names its
                // position; it moves on only after an accepted one.
                return error("'\\' may only precede '\\', quotes, '$', a space or 'n'");
        }
        ++m_pos;
        return {};
    }

    // Quotes switch the mode and are not copied, so quoted and plain pieces join: `a"b c"'d'`
    // gives "ab cd". Escapes and `$` work in plain and double-quoted text.
    Result<std::string> read_value() {
        std::string out;
        Quote quote = Quote::plain;
        while (!at_end()) {
            char32_t c = peek();
            // Handled before anything else because '\', '$' and '"' are ordinary characters
            // between single quotes.
            if (quote == Quote::single) {
                ++m_pos;
                if (c == '\'') {
                    quote = Quote::plain;
                } else {
                    append_utf8(out, c);
                }
                continue;
            }
            // An unquoted blank ends the value; after it only a comment or the end of the line may
            // follow. `A=b # c` gives "b", `A=b c` is an error.
            if (quote == Quote::plain && (c == ' ' || c == '\t')) {
                while (!at_end() && (peek() == ' ' || peek() == '\t'))
                    ++m_pos;
                if (!at_end() && peek() != '#')
                    return error("unquoted value with a blank inside");
                return out;
            }
            // Step past the character first: escape() and substitute() expect m_pos just after the
            // '\' or '$'.
            ++m_pos;
            // Stays a success for ordinary characters and quotes; only escape() and substitute()
            // can replace it with an error.
            Result<void> step;
            if (c == '\\') {
                step = escape(out);
            } else if (c == '$') {
                step = substitute(out);
            } else if (quote == Quote::plain && c == '\'') {
                quote = Quote::single;
            } else if (quote == Quote::plain && c == '"') {
                quote = Quote::dbl;
            } else if (quote == Quote::dbl && c == '"') {
                quote = Quote::plain;
            } else {
                append_utf8(out, c);
            }
            if (!step)
                return std::move(step).error();
        }
        if (quote == Quote::single)
            return error("unclosed single quote");
        if (quote == Quote::dbl)
            return error("unclosed double quote");
        return out;
    }

    // A view and a reference: the decoded line and the lookup must both outlive the parser.
    std::u32string_view m_line;
    const EnvLookup& m_lookup;
    std::size_t m_pos = 0;
};

// ---- the environment -----------------------------------------------------------------------

bool environment_name_usable(std::string_view name) {
    // `${...}` can pass such names. A NUL would cut the C string short, so that "A\0B" would read
    // the variable A.
    return !name.empty() && name.find('\0') == std::string_view::npos &&
           name.find('=') == std::string_view::npos;
}

// The environment's value of `name` when it is set and is valid text.
std::optional<std::string> environment_text(std::string_view name) {
    if (!environment_name_usable(name))
        return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !records::is_valid_utf8(value))
        return std::nullopt;
    // Copied at once, since a later setenv may invalidate the pointer getenv gave. A variable set
    // to "" gives an empty string, not nullopt, and so counts as set.
    return std::string(value);
}

// ---- finding and reading the file ----------------------------------------------------------

struct Found {
    // Here `loaded` means just that a regular file was found; the loader replaces it when a later
    // step fails.
    EnvFileStop stop;
    fs::path file;
};

Found find_file(const fs::path& start) {
    fs::path dir = start;
    for (;;) {
        fs::path candidate = dir / ".env";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) {
            // Something else called `.env`, such as a folder, does not end the search; it goes on
            // in the parent, as when nothing is there.
            if (S_ISREG(info.st_mode))
                return {EnvFileStop::loaded, candidate};
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return {EnvFileStop::access_error, candidate};
        }
        fs::path parent = dir.parent_path();
        // The root is its own parent, and a relative path runs out into an empty one; either ends
        // the loop.
        if (parent.empty() || parent == dir)
            return {EnvFileStop::not_found, {}};
        dir = std::move(parent);
    }
}

// With an accepted owner, mode 0644 passes and 0664 does not. The file type is tested again
// because the path may name something else by the time it is opened.
bool owned_safely(const struct stat& info) {
    bool owner_ok = info.st_uid == ::geteuid() || info.st_uid == 0;
    bool others_cannot_write = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return S_ISREG(info.st_mode) && owner_ok && others_cannot_write;
}

}  // namespace

Result<std::optional<EnvAssignment>> parse_env_line(std::string_view line,
                                                    const EnvLookup& lookup) {
    auto codes = decode_utf8(line);
    if (!codes)
        return fail("line is not valid UTF-8");
    return LineParser(*codes, lookup).parse();
}

// The match is exact and case-sensitive.
bool is_env_file_setting(std::string_view name) {
    static constexpr std::string_view settings[] = {"VELTO_LOG", "NO_COLOR", "VELTO_UPDATE_URL"};
    return std::find(std::begin(settings), std::end(settings), name) != std::end(settings);
}

EnvFileOutcome load_environment_file_from(const fs::path& start, const EnvNameFilter& applies) {
    EnvFileOutcome outcome;
    auto found = find_file(start);
    outcome.stop = found.stop;
    outcome.file = found.file;
    if (found.stop != EnvFileStop::loaded)
        return outcome;

    platform::Fd fd(::open(found.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        outcome.stop = EnvFileStop::open_error;
        return outcome;
    }
    // Checked on the opened file itself, so a swap after the search cannot slip through.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !owned_safely(info)) {
        outcome.stop = EnvFileStop::unsafe_file;
        return outcome;
    }

    std::map<std::string, std::string, std::less<>> earlier;  // the file's own earlier values
    // Captures `earlier` by reference, so each line sees the values stored before it. An empty
    // earlier value is treated as missing.
    EnvLookup lookup = [&earlier](std::string_view name) -> std::optional<std::string> {
        if (auto value = environment_text(name))
            return value;
        if (auto it = earlier.find(name); it != earlier.end() && !it->second.empty()) {
            return it->second;
        }
        return std::nullopt;
    };

    platform::LineReader reader(std::move(fd), max_env_line);
    std::size_t number = 0;
    for (;;) {
        auto read = reader.read_line();
        if (!read) {
            outcome.stop = EnvFileStop::read_error;
            // The line that could not be read has not been counted yet, hence the + 1.
            outcome.line = number + 1;
            break;
        }
        std::optional<std::string>& line = *read;
        // End of file: `stop` still holds `loaded` from the search, which is now the final
        // outcome.
        if (!line)
            break;
        if (line->ends_with('\r'))
            line->pop_back();  // a CRLF line end
        ++number;
        if (!records::is_valid_utf8(*line)) {
            outcome.stop = EnvFileStop::invalid_utf8;
            outcome.line = number;
            break;
        }
        auto parsed = parse_env_line(*line, lookup);
        if (!parsed) {
            outcome.stop = EnvFileStop::parse_error;
            outcome.line = number;
            break;
        }
        if (!*parsed)
            continue;
        auto& [name, value] = **parsed;
        // Stored before the filter, so a name that may not be set can still serve later lines:
        // `A=1` then `NO_COLOR=$A` sets NO_COLOR to 1. A repeated name replaces its earlier value
        // here, whereas in the environment the first one set stays.
        earlier[name] = value;
        if (!applies(name)) {
            ++outcome.ignored;
            continue;
        }
        // The environment always wins over the file. A value the environment cannot hold
        // (a NUL inside) is left out rather than cut short.
        if (!environment_text(name) && value.find('\0') == std::string::npos) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Also counts a setting whose existing environment value was kept.
        ++outcome.applied;
    }
    return outcome;
}

void load_environment_file() {
    std::error_code error;
    // The error_code overload reports a missing or unreadable working directory without throwing,
    // and start-up goes on.
    fs::path cwd = fs::current_path(error);
    if (error)
        return;
    (void)load_environment_file_from(cwd);
}

}  // namespace velto::app
