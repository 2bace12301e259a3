/*
 * Turns a remote's settings into the TLS trust settings and computes and compares certificate
 * fingerprints. TLSConfig picks the mode and the server name. FingerprintOf hashes DER bytes into
 * the "sha256:"-prefixed hex form. normFP reduces both that form and a user's typed pin to one
 * comparable form, and CheckPin compares the two and builds the mismatch text.
 */
#include "client/connect/tlsconf.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/host_port.h"
#include "base/hex.h"

namespace zentu::client {
namespace {

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

TLSSettings TLSConfig(const Remote& remote) {
  TLSSettings t;
  // Insecure is tested first, so a fingerprint set alongside it is ignored. With neither set, the
  // mode stays the default PublicCAs.
  if (remote.Insecure) {
    t.Mode = TrustMode::Insecure;
  } else if (!remote.Fingerprint.empty()) {
    t.Mode = TrustMode::Pinned;
    t.Pin = normFP(remote.Fingerprint);
  }
  auto hp = SplitHostPort(remote.Server);
  // When SplitHostPort finds no port, the whole Server string is the name. For example, "host:443"
  // gives "host" and "host" stays "host".
  t.ServerName = hp ? hp->first : remote.Server;
  t.ServerIsIP = isIPLiteral(t.ServerName);
  return t;
}

std::string FingerprintOf(std::span<const uint8_t> der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr);
  return "sha256:" + HexLower(md, n);
}

std::string normFP(std::string_view text) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  // The prefix is removed after lowercasing, so "SHA256:" matches too. With the colons then
  // removed, "SHA256:AB:CD" becomes "abcd".
  if (s.size() >= 7 && s.compare(0, 7, "sha256:") == 0) s.erase(0, 7);
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

std::string CheckPin(std::span<const uint8_t> leafDER, std::string_view pin) {
  // FingerprintOf's output is normalised as well, which strips its "sha256:" prefix, so both sides
  // are plain lower-case hex.
  std::string got = normFP(FingerprintOf(leafDER));
  std::string want = normFP(pin);
  if (got == want) return "";
  return Sprintf(
      "fingerprint chứng chỉ KHÔNG khớp (nhận sha256:%s, đã ghim sha256:%s) — có thể bị giả mạo; nếu server đổi "
      "chứng chỉ có chủ đích, chạy lại `zentu remote add`",
      got, want);
}

}  // namespace zentu::client
