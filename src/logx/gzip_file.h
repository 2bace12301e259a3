// Gzip compression of a finished log backup, run by the rotator after a rotation.
#pragma once

#include <string>

#include "base/result.h"

namespace zentu::logx {

// Writes the gzip-compressed contents of `src` to `dst` (created 0600, replaced if present).
// On failure a partial `dst` is removed; `src` is never touched.
Status GzipFile(const std::string& src, const std::string& dst);

}  // namespace zentu::logx
