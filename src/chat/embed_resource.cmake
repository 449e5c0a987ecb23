# Writes a C++ source holding the bytes of INPUT behind the function SYMBOL, which answers a
# std::string_view of them. Run as: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P this-file
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace velto::chat {
namespace {
const unsigned char ${SYMBOL}_bytes[${size} + 1] = {
${bytes}0x00};
}  // namespace

std::string_view ${SYMBOL}() {
    return {reinterpret_cast<const char*>(${SYMBOL}_bytes), ${size}};
}
}  // namespace velto::chat
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
