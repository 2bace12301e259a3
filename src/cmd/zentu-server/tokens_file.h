// The clients' tokens file: one line per client, "NAME sha256:HEX", never a token in clear.
// `zentu-server token add` writes it; the server reads it at start and on SIGHUP and checks a
// hello's token against every hash in constant time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zentu::serverd {

struct TokenEntry {
  std::string Name;
  std::string Hash;  // 32 bytes of SHA-256
};

class TokenBook {
 public:
  // Parses the text of the file; errors name the line.
  static Result<TokenBook> Parse(const std::string& text);
  // Reads the file; a missing file is an empty book.
  static Result<TokenBook> Load(const std::string& path);

  // The name of the client owning `token`; every entry is compared, whatever matches.
  std::optional<std::string> Lookup(const std::string& token) const;
  const std::vector<TokenEntry>& Entries() const { return entries_; }

 private:
  std::vector<TokenEntry> entries_;
};

// "sha256:" + lower-case hex of the SHA-256 of the token.
std::string TokenHashText(const std::string& token);

// A new random token.
Result<std::string> NewToken();

// Adds a client with a new token to the file (created 0600 when missing) and returns the
// token; an existing name is refused.
Result<std::string> AddToken(const std::string& path, const std::string& name);

// Removes a client's line; an unknown name is an error.
Status RevokeToken(const std::string& path, const std::string& name);

// A client name: 1 to 64 of a-z, A-Z, 0-9, '.', '_', '-'.
bool ValidClientName(const std::string& name);

}  // namespace zentu::serverd
