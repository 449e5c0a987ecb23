/*
 * Compiles PCRE2 patterns and searches byte strings with them. The compiled pattern lives in a
 * shared Code that copies of a Regex use together, and search makes fresh match data for each
 * call, so a search writes nothing into the shared part. Failures of both steps pass through
 * error_text.
 */
#include "platform/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <string>

namespace velto::platform {

namespace {

std::string error_text(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
    // Negative means a code PCRE2 does not know or a buffer too small, so the bare number is
    // reported.
    if (length < 0)
        return "error " + std::to_string(code);
    return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length)};
}

}  // namespace

// Copying is deleted because two owners would free the same pcre2_code twice.
struct Regex::Code {
    pcre2_code* code;
    explicit Code(pcre2_code* compiled) : code(compiled) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
};

// PCRE2_DOLLAR_ENDONLY keeps `$` from matching before a final line break: `a$` does not match
// "a\n".
Result<Regex> Regex::compile(std::string_view pattern) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context)
        return fail("cannot compile the pattern: out of memory");
    // `.` stops at CR and LF, as ECMAScript's does.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    // No PCRE2_UTF or PCRE2_UCP: bytes, and ASCII classes.
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_DOLLAR_ENDONLY, &code, &offset, context.get());
    if (!compiled)
        return fail(error_text(code) + " at offset " + std::to_string(offset));
    return Regex(std::make_shared<const Code>(compiled));
}

Result<bool> Regex::search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(m_code->code, nullptr), &pcre2_match_data_free);
    if (!match)
        return fail("cannot match the pattern: out of memory");
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, match.get(), nullptr);
    // Zero is a match too; a negative code other than NOMATCH becomes an error.
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    return fail(error_text(rc));
}

}  // namespace velto::platform
