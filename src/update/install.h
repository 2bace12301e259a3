// Puts a downloaded executable in place of the running one, keeping the previous one as
// "<path>.bak". Used by Apply once the download has passed its digest and size checks.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu::update {

// Writes `data` to a new, exclusively created ".zentu-update-<n>" file beside `exePath`
// (0755, synced), makes `exePath`.bak a hard link to the current file (a copy where linking is
// not possible), then renames the new file over `exePath`. The path always holds a complete
// executable: before the rename the old one, after it the new one. The temporary file never
// outlives a failure.
Status Install(std::string_view data, const std::string& exePath);

// Copies `src` to `dst` with `src`'s permission bits, through a temporary file in `dst`'s
// directory that is renamed over `dst`, so `dst` is never seen half written.
Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace zentu::update
