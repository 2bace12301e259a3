# Script mode: writes OUT, a C++ file that holds each filled catalog DIR/<lang>.json as a byte
# array and looks them up by language code. Arguments: LANGS (comma-separated), DIR, OUT.
string(REPLACE "," ";" LANGS "${LANGS}")
set(arrays "")
set(lookups "")
foreach(lang ${LANGS})
  file(READ "${DIR}/${lang}.json" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # 16 bytes per line, then every byte as 0xNN; a trailing zero keeps an empty file legal C++.
  string(REPEAT "[0-9a-f]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char k_${lang}[] = {\n${bytes}0x00};\n")
  string(APPEND lookups "  if (code == \"${lang}\") return {reinterpret_cast<const char*>(k_${lang}), ${size}};\n")
endforeach()

file(WRITE "${OUT}" "// Generated at build time from the filled catalogs; do not edit.
#include \"i18n/embedded_catalog.h\"

namespace zentu::i18n {
namespace {
${arrays}}  // namespace

std::string_view EmbeddedCatalog(std::string_view code) {
${lookups}  return {};
}

}  // namespace zentu::i18n
")
