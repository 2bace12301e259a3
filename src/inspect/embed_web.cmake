# Script mode: writes OUT, a C++ file that holds each DIR/<file> as a byte array with its
# media type, found by path ("/app.js"). Arguments: FILES (comma-separated), DIR, OUT.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_bytes.cmake)
string(REPLACE "," ";" FILES "${FILES}")
set(arrays "")
set(lookups "")
set(i 0)
foreach(f ${FILES})
  embed_bytes("${DIR}/${f}" data)
  if(f MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(f MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(f MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char k_${i}[] = {\n${data_BYTES}0x00};\n")
  string(APPEND lookups "    {\"/${f}\", \"${type}\", {reinterpret_cast<const char*>(k_${i}), ${data_SIZE}}},\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUT}" "// Generated at build time from src/inspect/web; do not edit.
#include \"inspect/web_files.h\"

namespace zentu::inspect {
namespace {
${arrays}
const WebFile kFiles[] = {
${lookups}};
}  // namespace

const WebFile* FindWebFile(std::string_view path) {
  for (const WebFile& f : kFiles)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace zentu::inspect
")
