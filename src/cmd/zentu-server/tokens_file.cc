/*
 * Keeps the server's client tokens file, where each client has a line "NAME sha256:HEX" and a
 * token exists in clear only in what NewToken and AddToken return. Parse checks every line and
 * keeps the decoded 32-byte hashes; Lookup hashes an offered token and compares it with every
 * entry. AddToken and RevokeToken first parse the whole file, so a malformed file is refused
 * before any change, then edit the original text so comments and other lines survive, and write it
 * back atomically with mode 0600 under the previous owner.
 */
#include "tokens_file.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/hex.h"
#include "base/strings.h"

namespace zentu::serverd {

namespace {

// The file may be up to 4 MiB.
constexpr size_t kMaxTokensBytes = 4 << 20;
// 32 random bytes become 64 hex digits after the prefix, 68 characters in all.
constexpr size_t kTokenBytes = 32;
constexpr const char* kTokenPrefix = "zts_";
constexpr std::string_view kHashPrefix = "sha256:";

// Returns the 32 raw digest bytes, not hex; TokenHashText and Lookup build on it.
std::string sha256(const std::string& s) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), sum);
  return std::string(reinterpret_cast<char*>(sum), sizeof sum);
}

// The package makes the file root's and readable by the server's group; a rewrite by root
// (token add, revoke) must keep it so, or the server can no longer read it.
Status writeKeepingOwner(const std::string& path, const std::string& data) {
  // The owner is read before writing because the atomic write leaves a file owned by the writing
  // process.
  struct stat before {};
  bool existed = ::stat(path.c_str(), &before) == 0;
  if (auto st = WriteFileAtomic(path, data, 0600); !st) return st;
  // chown runs only when the old owner differs from the effective ids, so a rewrite by the file's
  // own owner needs no chown rights.
  if (existed && (before.st_uid != ::geteuid() || before.st_gid != ::getegid()) &&
      ::chown(path.c_str(), before.st_uid, before.st_gid) != 0)
    return Error("chown " + path + ": " + std::string(std::strerror(errno)));
  return Status();
}

// A missing file reads as an empty text; any other read error, size overflow included, is passed
// on.
Result<std::string> readOrEmpty(const std::string& path) {
  auto text = ReadFile(path, kMaxTokensBytes);
  if (!text && IsNotExist(text.error())) return std::string();
  return text;
}

}  // namespace

bool ValidClientName(const std::string& name) {
  // Length is in bytes and only ASCII letters, digits, '.', '_' and '-' pass.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// Yields "sha256:" followed by 64 lower-case hex digits, the form Parse expects.
std::string TokenHashText(const std::string& token) {
  std::string h = sha256(token);
  return std::string(kHashPrefix) + HexLower(h);
}

Result<std::string> NewToken() {
  unsigned char raw[kTokenBytes];
  // RAND_bytes returns 1 only on success; any other result gives an error and no token.
  if (RAND_bytes(raw, sizeof raw) != 1) return Error("no random bytes");
  return kTokenPrefix + HexLower(raw, sizeof raw);
}

// Errors carry the line number and stop at the first bad line; entries keep the file's order.
Result<TokenBook> TokenBook::Parse(const std::string& text) {
  TokenBook book;
  size_t lineNo = 0;
  // A last line without a trailing newline is still read, because rest becomes empty only after
  // it.
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Every line is counted, blank and comment lines too, so numbers match the file.
    ++lineNo;
    if (line.empty() || line.starts_with("#")) continue;
    auto where = "line " + std::to_string(lineNo) + ": ";
    // Name and hash are split at the first space or tab, and the remainder is trimmed, so several
    // spaces between them are fine.
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) return Error(where + "want NAME sha256:HEX");
    std::string name(line.substr(0, sp));
    std::string_view hash = TrimSpace(line.substr(sp + 1));
    if (!ValidClientName(name)) return Error(where + "not a client name: " + name);
    if (!hash.starts_with(kHashPrefix)) return Error(where + "the hash must start with sha256:");
    auto raw = HexDecode(hash.substr(kHashPrefix.size()));
    // The hex must decode to exactly 32 bytes, which Lookup relies on when comparing 32 bytes per
    // entry.
    if (!raw || raw->size() != SHA256_DIGEST_LENGTH) return Error(where + "the hash must be 64 hex digits");
    // A linear scan of the entries so far, so a repeated name fails at its second line.
    for (const auto& e : book.entries_)
      if (e.Name == name) return Error(where + "client " + name + " is listed twice");
    book.entries_.push_back({name, *raw});
  }
  return book;
}

Result<TokenBook> TokenBook::Load(const std::string& path) {
  auto text = readOrEmpty(path);
  if (!text) return text.error();
  auto book = TokenBook::Parse(*text);
  if (!book) return Error(path + ": " + book.error().text());
  return book;
}

// There is no early return: each entry is compared with CRYPTO_memcmp, so the time spent does not
// depend on which entry matches or where a mismatch falls.
std::optional<std::string> TokenBook::Lookup(const std::string& token) const {
  std::string h = sha256(token);
  std::optional<std::string> found;
  // If two entries had the same hash, the later one's name would be returned.
  for (const auto& e : entries_)
    if (CRYPTO_memcmp(e.Hash.data(), h.data(), h.size()) == 0) found = e.Name;
  return found;
}

// Returns the clear token, which is not written anywhere; the file only gets its hash.
Result<std::string> AddToken(const std::string& path, const std::string& name) {
  if (!ValidClientName(name)) return Error("not a client name: " + name + " (letters, digits, '.', '_', '-')");
  auto text = readOrEmpty(path);
  if (!text) return text.error();
  // A file that does not parse is refused, so a new line is never appended to a broken file.
  auto book = TokenBook::Parse(*text);
  if (!book) return Error(path + ": " + book.error().text());
  for (const auto& e : book->Entries())
    if (e.Name == name) return Error("client " + name + " already has a token (revoke it first)");
  auto token = NewToken();
  if (!token) return token.error();
  // The existing text is kept as is and the new line is appended after it.
  std::string out = *text;
  // A new or empty file starts with a comment giving the line format.
  if (out.empty()) out = "# zentu-server clients: NAME sha256:HASH-OF-TOKEN\n";
  // Guards against appending onto a last line that has no newline.
  if (!out.ends_with("\n")) out += "\n";
  out += name + " " + TokenHashText(*token) + "\n";
  if (auto st = writeKeepingOwner(path, out); !st) return st.error();
  return token;
}

Status RevokeToken(const std::string& path, const std::string& name) {
  auto text = readOrEmpty(path);
  if (!text) return text.error();
  // Parsing first refuses a malformed file; it also guarantees the name occurs at most once.
  auto book = TokenBook::Parse(*text);
  if (!book) return Error(path + ": " + book.error().text());
  std::string out;
  bool found = false;
  // Lines are split as in Parse but written back untrimmed, so the other lines keep their spacing.
  for (std::string_view rest = *text; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view t = TrimSpace(line);
    size_t sp = t.find_first_of(" \t");
    // A line is dropped when its first field equals the name; comment lines are kept even if they
    // start with it.
    if (!t.starts_with("#") && sp != std::string_view::npos && t.substr(0, sp) == name) {
      found = true;
      continue;
    }
    // Every kept line gets a newline, so a final line that had none ends with one.
    out += std::string(line) + "\n";
  }
  // An unknown name leaves the file untouched.
  if (!found) return Error("no client named " + name);
  return writeKeepingOwner(path, out);
}

}  // namespace zentu::serverd
