// Standard Base64 with padding (RFC 4648 section 4), as used for keys, signatures and pins:
// the release key and manifest signature of the updater, the SPKI pins of the cloud client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

std::string Base64Encode(std::string_view data);
// Decodes padded standard Base64. Line breaks (\r, \n) are skipped; any other character
// outside the alphabet, a missing or misplaced '=' gives nullopt.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zentu
