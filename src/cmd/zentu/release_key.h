// The release key built into this executable (standard Base64 Ed25519 public key, may be empty).
// It lives in a translation unit of its own, so that a copy of zentu with another key (the tests'
// keyed build) recompiles one small file instead of the whole command layer.
#pragma once

namespace zentu::cli {
const char* BuiltInReleaseKey();
}  // namespace zentu::cli
