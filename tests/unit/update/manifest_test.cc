/*
 * Tests the manifest layer of the updater: ParsePublicKey turns Base64 text into a raw 32-byte
 * Ed25519 key, VerifyEd25519 checks a signature against exact message bytes, and DecodeManifest
 * maps JSON onto the manifest struct. Keys and signatures come from the fixture's Signer, which
 * makes a fresh key pair each time it is built.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "release_fixture.h"

namespace zentu::update {
namespace {

// Every rejected key yields this one text, whichever check failed.
const char kBadKey[] = "khóa công khai phát hành không hợp lệ (cần Ed25519 32 byte, base64)";

TEST(Manifest, ParsePublicKey) {
  const std::string raw(32, '\x07');
  // Leading spaces and a trailing newline are trimmed before decoding.
  auto ok = ParsePublicKey("  " + Base64Encode(raw) + "\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, raw);
  // Base64 of 32 bytes is 44 characters, so the 43-character prefix fails, as do 31 and 33 decoded
  // bytes.
  for (std::string bad : {std::string(""), Base64Encode(std::string(31, 'a')), Base64Encode(std::string(33, 'a')),
                          Base64Encode(raw).substr(0, 43), std::string("not base64 at all !!!!!!!!!!!!!!!!!!!!!!!!")}) {
    auto r = ParsePublicKey(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), kBadKey);
  }
}

TEST(Manifest, Ed25519OverExactBytes) {
  Signer s, other;
  const std::string msg = "{\"version\":\"1.0.0\"}\n";
  const std::string sig = s.sign(msg);
  EXPECT_TRUE(VerifyEd25519(s.publicKey(), msg, sig));
  EXPECT_FALSE(VerifyEd25519(other.publicKey(), msg, sig));               // another key
  // Dropping only the trailing newline breaks the signature, so nothing is normalized before
  // verifying.
  EXPECT_FALSE(VerifyEd25519(s.publicKey(), msg.substr(0, msg.size() - 1), sig));  // one byte less
  std::string flipped = sig;
  flipped[10] ^= 1;
  EXPECT_FALSE(VerifyEd25519(s.publicKey(), msg, flipped));
  // Signatures must be exactly 64 bytes: 63 and 65 are both refused.
  EXPECT_FALSE(VerifyEd25519(s.publicKey(), msg, sig.substr(0, 63)));
  EXPECT_FALSE(VerifyEd25519(s.publicKey(), msg, sig + "x"));
}

TEST(Manifest, DecodeReadsMembersWithoutRegardToCase) {
  // Unknown members and nested values are skipped, and a null asset still becomes an entry.
  auto m = DecodeManifest(R"({
    "VERSION": "1.4.0", "Published": "2026-03-01T10:00:00.5+02:00", "min_safe_version": "1.0.0",
    "extra": [1, 2, {"x": null}],
    "Assets": {"linux-amd64": {"URL": "https://x/a", "Sha256": "AB", "SIZE": 42, "more": true},
               "linux-arm64": null}})");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->Version, "1.4.0");
  EXPECT_EQ(m->MinSafe, "1.0.0");
  // The offset is applied and the fraction kept, so 10:00:00.5 at +02:00 becomes 08:00:00.5Z.
  EXPECT_EQ(FormatRFC3339(m->Published, Zone::UTC), "2026-03-01T08:00:00.5Z");
  ASSERT_EQ(m->Assets.size(), 2u);
  EXPECT_EQ(m->Assets["linux-amd64"].URL, "https://x/a");
  EXPECT_EQ(m->Assets["linux-amd64"].SHA256, "AB");
  EXPECT_EQ(m->Assets["linux-amd64"].Size, 42);
  EXPECT_EQ(m->Assets["linux-arm64"].URL, "");

  auto empty = DecodeManifest("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Version, "");
  EXPECT_TRUE(empty->Assets.empty());
}

TEST(Manifest, DecodeRefusesWrongTypesAndBadText) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"version": 1})", "version: cannot use number as string"},
      {R"({"assets": []})", "assets: cannot use array as object"},
      {R"({"assets": {"p": {"size": "1"}}})", "assets.p.size: cannot use string as integer"},
      {R"({"assets": {"p": {"size": 1.5}}})", "assets.p.size: 1.5 is not a 64-bit integer"},
      {R"({"assets": {"p": {"size": 9223372036854775808}}})", "assets.p.size: 9223372036854775808 is not a 64-bit integer"},
      {R"({"published": "yesterday"})", "published: "},
      {R"([])", "cannot use array as the manifest object"},
      {"{\"version\": \"1.0.0\xff\"}", "invalid character"},
      {R"({"version": "1.0.0")", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto m = DecodeManifest(c.in);
    ASSERT_FALSE(m.ok()) << c.in;
    // rfind(err, 0) == 0 checks for a prefix, so "published: " needs only the field path.
    EXPECT_EQ(m.error().text().rfind(c.err, 0), 0u) << c.in << " -> " << m.error().text();
  }
  // The decoder allows negative sizes.
  auto neg = DecodeManifest(R"({"assets": {"p": {"size": -5}}})");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->Assets["p"].Size, -5);
}

}  // namespace
}  // namespace zentu::update
