#pragma once
// A regular-expression search over bytes that a long text cannot crash: PCRE2's interpreter
// keeps its backtracking state on the heap, so a text costs time in proportion to its length and
// never stack (std::regex recurses once per character and overflows the stack at some tens of
// kilobytes). The syntax is PCRE's, which reads the ECMAScript patterns of our settings as
// std::regex did: the classes (\w, \d, \s, \b) are ASCII, `.` matches neither CR nor LF, `^` and
// `$` match only at the ends of the text.

#include <memory>
#include <string_view>

#include "records/result.hpp"

namespace velto::platform {

class Regex {
public:
    // The pattern's compile error ("... at offset N") when it is not one.
    static Result<Regex> compile(std::string_view pattern);

    // Whether the pattern matches anywhere in `text`; an error when the matcher gave up (its
    // match or memory limit), which callers treat as no match.
    Result<bool> search(std::string_view text) const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : m_code(std::move(code)) {}
    std::shared_ptr<const Code> m_code;
};

}  // namespace velto::platform
