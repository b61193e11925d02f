# Writes a C++ header that holds the bytes of INPUT as a constant named NAME in NAMESPACE.
# Run with: cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DNAME=... -P EmbedScript.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time. Do not edit.
#pragma once
#include <string_view>
namespace ${NAMESPACE} {
inline constexpr char ${NAME}_bytes[] = {
    ${bytes}'\\0'};
inline constexpr std::string_view ${NAME}{${NAME}_bytes, ${size}};
}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
