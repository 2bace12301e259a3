/*
 * Returns the release key compiled in from the build configuration.
 */
#include "cmd/zentu/release_key.h"

#include "build_config.h"

namespace zentu::cli {
const char* BuiltInReleaseKey() { return build::kReleaseKey; }
}  // namespace zentu::cli
