// The cached release check behind the new-version notice: asks the release server at most
// every 12 hours, within a short deadline, and remembers the answer in update-check.json.
#pragma once

#include <chrono>
#include <string>

namespace zentu::update {

// A cache answer younger than this is used without asking the server.
constexpr std::chrono::seconds kNoticeCacheTTL{12 * 3600};

// `version` when it is a valid version newer than `current`; otherwise "".
std::string newerOrEmpty(const std::string& version, const std::string& current);

// The newest version known to be newer than `current`, or "" (none, unknown, or failed).
// `key` is the raw 32-byte release key. With `cachePath` empty nothing is cached. A failed
// check keeps a newer version that an earlier check had found; every attempt rewrites the
// cache (0600, directory 0700), errors ignored. Never reports an error.
std::string LatestNewer(const std::string& baseURL, const std::string& key, const std::string& current,
                        const std::string& cachePath, std::chrono::milliseconds timeout);

}  // namespace zentu::update
