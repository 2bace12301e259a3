// Puts a new executable in place of the running one, keeping the previous one as
// "<path>.bak". Used by Apply, which streams the download into it and checks it on the way.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu::update {

// Appends bytes to the new file; a failure names the file.
using WriteFn = std::function<Status(std::string_view data)>;

// Creates a new, exclusively created ".zentu-update-<n>" file beside `exePath` and lets `fill`
// write the new executable into it. When `fill` succeeds, the file is made 0755 and synced,
// `exePath`.bak becomes a hard link to the current file (a copy where linking is not
// possible), and the new file is renamed over `exePath`. The path always holds a complete
// executable: before the rename the old one, after it the new one. The temporary file never
// outlives a failure, `fill`'s own included.
Status Install(const std::string& exePath, const std::function<Status(const WriteFn& write)>& fill);

// Copies `src` to `dst` with `src`'s permission bits, through a temporary file in `dst`'s
// directory that is renamed over `dst`, so `dst` is never seen half written.
Status CopyFile(const std::string& src, const std::string& dst);

}  // namespace zentu::update
