// Installs a release found by Check: streams this platform's file into a new file beside the
// executable while hashing it, checks its SHA-256 and size against the signed manifest, and
// replaces the executable. Used by the update command.
#pragma once

#include <string>

#include "base/result.h"
#include "net/http_client.h"
#include "update/manifest.h"

namespace zentu::update {

// `client` may be null: a client with a 300 s limit is used. `progress` (optional) sees the
// download's bytes as they arrive. With a signed size, at most one byte more than it is read;
// a longer file fails the size check. On any failure the executable at `exePath` is untouched.
Status Apply(const net::Context& ctx, const net::Client* client, const Release& release, const std::string& exePath,
             const net::ProgressFn& progress = {});

// The SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string SHA256Hex(std::string_view data);

}  // namespace zentu::update
