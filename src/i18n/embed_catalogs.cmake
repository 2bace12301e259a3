# Script mode: writes OUT, a C++ file that holds each filled catalog DIR/<lang>.json as a byte
# array and looks them up by language code. Arguments: LANGS (comma-separated), DIR, OUT.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_bytes.cmake)
string(REPLACE "," ";" LANGS "${LANGS}")
set(arrays "")
set(lookups "")
foreach(lang ${LANGS})
  embed_bytes("${DIR}/${lang}.json" data)
  # A trailing zero keeps an empty file legal C++.
  string(APPEND arrays "const unsigned char k_${lang}[] = {\n${data_BYTES}0x00};\n")
  string(APPEND lookups "  if (code == \"${lang}\") return {reinterpret_cast<const char*>(k_${lang}), ${data_SIZE}};\n")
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
