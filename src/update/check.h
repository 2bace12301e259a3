// The release check: fetches manifest.json and its signature from the release server, verifies
// the signature before reading anything else, refuses downgrades and picks this platform's file.
// Used by the update command and, under a short deadline, by the new-version notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/http_client.h"
#include "update/manifest.h"

namespace zentu::update {

constexpr int64_t kManifestLimit = 1 << 20;
constexpr int64_t kSignatureLimit = 4096;
// The download's ceiling when the manifest names no size; a signed size bounds it further.
constexpr int64_t kAssetLimit = 256 << 20;

// This build's platform in the manifest's terms: "linux-amd64", "linux-arm64", ...
std::string PlatformKey();

// GET `url` and return at most `limit` bytes of a 200 answer; a longer body is cut there
// silently (the caller's signature, digest or size check judges it). Other statuses fail
// with "<url>: HTTP <status>". `client` may be null: a client with a 30 s limit is used.
Result<std::string> fetch(const net::Context& ctx, const net::Client* client, const std::string& url,
                          int64_t limit, const net::ProgressFn& progress = {});

// As fetch, but the body goes to `sink` as it arrives instead of being kept; the answer tells
// how many bytes were taken and whether the body went on past `limit`.
Result<net::Response> fetchTo(const net::Context& ctx, const net::Client* client, const std::string& url,
                              int64_t limit, const net::BodySink& sink, const net::ProgressFn& progress = {});

// The newer release, or nullopt when `current` is the latest. `key` is the raw 32-byte release
// key; `client` may be null (a client with a 30 s limit per request is used).
Result<std::optional<Release>> Check(const net::Context& ctx, const net::Client* client, std::string baseURL,
                                     const std::string& key, const std::string& current);

}  // namespace zentu::update
