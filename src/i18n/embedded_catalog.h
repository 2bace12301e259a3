// The catalogs built into the executable, filled with the build settings at configure time
// and compiled in as bytes. Read by Set and by the catalog test.
#pragma once

#include <string_view>

namespace zentu::i18n {

// The JSON text of catalog/<code>.json, or an empty view for a code without a catalog.
std::string_view EmbeddedCatalog(std::string_view code);

}  // namespace zentu::i18n
