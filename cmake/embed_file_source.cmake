# Script mode: writes OUTPUT, a C++ source whose FUNCTION in NAMESPACE answers INPUT's bytes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\n"
  "constexpr std::uint8_t kBytes[${size}] = {${bytes}};\n"
  "}  // namespace\n\n"
  "std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }\n\n"
  "}  // namespace ${NAMESPACE}\n")
