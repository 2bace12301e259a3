// The inspector's web page, built into the executable (see embed_web.cmake).
#pragma once

#include <string_view>

namespace zentu::inspect {

struct WebFile {
  std::string_view path;  // "/app.js"
  std::string_view type;  // the Content-Type
  std::string_view data;
};

// The file served at `path` ("/index.html"), or null.
const WebFile* FindWebFile(std::string_view path);

}  // namespace zentu::inspect
