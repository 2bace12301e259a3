// The signed release manifest: its records, the release key, and the Ed25519 check of the exact
// manifest bytes. Used by the check of the update command and of the new-version notice.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time_text.h"

namespace zentu::update {

struct Asset {
  std::string URL;
  std::string SHA256;  // hexadecimal, either letter case
  int64_t Size = 0;    // 0 or less: no size given
};

struct Manifest {
  std::string Version;
  SysTime Published{};
  std::string MinSafe;  // carried along; nothing acts on it
  std::map<std::string, Asset> Assets;  // platform key ("linux-amd64") -> file
};

// A newer release found by Check: the manifest, this platform's file and the key it was under.
struct Release {
  Manifest manifest;
  Asset asset;
  std::string Key;
};

// Trims, decodes standard Base64 and accepts exactly 32 bytes (an Ed25519 public key).
Result<std::string> ParsePublicKey(std::string_view text);

// True when `sig` is a valid pure Ed25519 signature (RFC 8032) of `message` by `key` (32 bytes).
bool VerifyEd25519(std::string_view key, std::string_view message, std::string_view sig);

// Decodes manifest.json: members matched without regard to case, unknown ones ignored, missing
// ones left empty; a wrong type or a `published` that is not RFC 3339 is an error.
Result<Manifest> DecodeManifest(std::string_view text);

}  // namespace zentu::update
