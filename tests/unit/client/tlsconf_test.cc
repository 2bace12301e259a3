/*
 * Checks how TLSConfig picks a trust mode and server name from a remote, and how pins are
 * normalised and compared. The insecure flag outranks a pin, and a pin outranks public CAs. The
 * server name is the host without port or IPv6 brackets, flagged when it is an IP literal; an
 * address with no port is taken whole.
 */
#include "client/connect/tlsconf.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace zentu::client {
namespace {

TEST(TLSConf, ModeAndServerName) {
  struct Case {
    std::string server, fingerprint;
    bool insecure;
    TrustMode mode;
    std::string name;
    bool ip;
  } cases[] = {
      {"tunnel.example:443", "", false, TrustMode::PublicCAs, "tunnel.example", false},
      {"tunnel.example", "", false, TrustMode::PublicCAs, "tunnel.example", false},  // no port: whole address
      {"127.0.0.1:7000", "sha256:AB", false, TrustMode::Pinned, "127.0.0.1", true},
      {"[::1]:7000", "ab", true, TrustMode::Insecure, "::1", true},  // the insecure flag wins
      {"10.0.0.1:7000", "", true, TrustMode::Insecure, "10.0.0.1", true},
  };
  for (const auto& c : cases) {
    Remote r;
    r.Server = c.server;
    r.Fingerprint = c.fingerprint;
    r.Insecure = c.insecure;
    TLSSettings t = TLSConfig(r);
    EXPECT_EQ(t.Mode, c.mode) << c.server;
    EXPECT_EQ(t.ServerName, c.name);
    EXPECT_EQ(t.ServerIsIP, c.ip) << c.server;
  }
}

TEST(TLSConf, FingerprintAndNormalisedPins) {
  const std::string abc = "abc";
  // The SHA-256 of abc is a standard test vector, so the expected digest is fixed.
  const std::string fp = FingerprintOf({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  const std::string bare = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(fp, "sha256:" + bare);

  std::string colons;
  for (size_t i = 0; i < bare.size(); i += 2) colons += (i ? ":" : "") + bare.substr(i, 2);
  std::string upper = colons;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Every spelling normalises to bare: the prefix in any case, colons between byte pairs,
  // surrounding whitespace.
  for (const std::string& pin : {fp, bare, colons, "  SHA256:" + upper + "\n", "sha256:" + colons}) {
    EXPECT_EQ(normFP(pin), bare) << pin;
    EXPECT_EQ(CheckPin({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}, pin), "") << pin;
  }
  // The prefix is removed only when present with its colon; sha256 alone stays as it is, and a
  // prefix with nothing after it gives an empty result.
  EXPECT_EQ(normFP("sha256"), "sha256");  // too short to carry the prefix
  EXPECT_EQ(normFP(" sha256: "), "");

  // A short pin still mismatches, and the message shows it normalised: colons removed, lower case.
  EXPECT_EQ(CheckPin({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}, "SHA256:00:11"),
            Sprintf("fingerprint chứng chỉ KHÔNG khớp (nhận sha256:%s, đã ghim sha256:0011) — có thể bị giả mạo; "
                    "nếu server đổi chứng chỉ có chủ đích, chạy lại `zentu remote add`",
                    bare));
}

}  // namespace
}  // namespace zentu::client
