// The release check against a loopback release server: signature first, then the manifest,
// the version, the platform and the download URL, each refusal with its own text.
#include "update/check.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "release_fixture.h"

namespace zentu::update {
namespace {

using zentu::testing::Route;

// Every signature refusal returns this one text, whatever was wrong.
const char kBadSig[] = "chữ ký manifest KHÔNG hợp lệ — từ chối cập nhật";
// 64 hex characters, the length of a SHA-256 hex digest.
const std::string kHash(64, 'a');

class CheckTest : public ::testing::Test {
 protected:
  Result<std::optional<Release>> check(const std::string& current = "1.2.3") {
    // The extra slashes after the base are dropped: errors name base + "/manifest.json".
    return Check(net::Context::WithTimeout(std::chrono::seconds(10)), nullptr, rel_.base() + "//", rel_.signer.publicKey(),
                 current);
  }
  // "(no error)" lets success and each failure text be compared with one EXPECT_EQ.
  std::string errorOf(const std::string& current = "1.2.3") {
    auto r = check(current);
    return r.ok() ? "(no error)" : r.error().text();
  }
  ReleaseServer rel_;
};

TEST_F(CheckTest, FindsNewerReleaseForThisPlatform) {
  // The digest starts with "AB" in upper case and is still accepted.
  rel_.publish(manifestText("1.3.0", "https://cdn.example/zentu", "AB" + kHash.substr(2), 1234));
  auto r = check();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->has_value());
  const Release& rel = **r;
  EXPECT_EQ(rel.manifest.Version, "1.3.0");
  EXPECT_EQ(rel.Key, PlatformKey());
  EXPECT_EQ(rel.asset.URL, "https://cdn.example/zentu");
  EXPECT_EQ(rel.asset.Size, 1234);
  EXPECT_EQ(PlatformKey().find('/'), std::string::npos);
  EXPECT_EQ(PlatformKey().rfind("linux-", 0), 0u);
}

TEST_F(CheckTest, SameVersionIsCurrent) {
  // The leading "v" is ignored, so this equals the running 1.2.3-rc1 and the result holds no
  // release.
  rel_.publish(manifestText("v1.2.3-rc1", "https://x/y", kHash, 1));
  auto r = check("1.2.3-rc1");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->has_value());
  // A release is newer than its own pre-release.
  rel_.publish(manifestText("1.2.3", "https://x/y", kHash, 1));
  r = check("1.2.3-rc1");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->has_value());
}

TEST_F(CheckTest, HTTPStatusNamesTheURL) {
  // The manifest is fetched first, so with nothing served its 404 comes first. Once the manifest
  // answers, the .sig URL is the one that fails.
  EXPECT_EQ(errorOf(), rel_.base() + "/manifest.json: HTTP 404");
  rel_.http.route("/rel/manifest.json", {200, "{}", {}, Route::Mode::Whole});
  EXPECT_EQ(errorOf(), rel_.base() + "/manifest.json.sig: HTTP 404");
}

TEST_F(CheckTest, SignatureIsCheckedBeforeTheManifestIsRead) {
  // Not even JSON: only the signature message may come back.
  const std::string garbage = "this is no manifest";
  const std::string good = manifestText("1.3.0", "https://x/y", kHash, 1);
  Signer other;
  std::string sig = rel_.signer.sign(good);
  std::string flipped = sig;
  // Flipping one bit of the first byte must make verification fail.
  flipped[0] ^= 1;
  struct Case {
    const char* what;
    std::string manifest, sigText;
  } cases[] = {
      {"garbage signed by another key", garbage, Base64Encode(other.sign(garbage))},
      {"right manifest, other key", good, Base64Encode(other.sign(good))},
      {"flipped bit", good, Base64Encode(flipped)},
      {"63 bytes", good, Base64Encode(sig.substr(0, 63))},
      {"65 bytes", good, Base64Encode(sig + "x")},
      {"not base64", good, "%%%%"},
      {"empty", good, ""},
      {"tampered manifest", good + " ", Base64Encode(sig)},
  };
  for (const auto& c : cases) {
    rel_.publishSigned(c.manifest, c.sigText);
    // Even text that is not JSON gets only the signature message, so nothing is parsed before
    // verification.
    EXPECT_EQ(errorOf(), kBadSig) << c.what;
  }
  // White space around the signature text is fine.
  rel_.publishSigned(good, "\n  " + Base64Encode(sig) + " \r\n");
  EXPECT_EQ(errorOf(), "(no error)");
}

TEST_F(CheckTest, OversizedManifestIsCutAndThenFailsItsSignature) {
  // The extra 2 MiB of spaces is signed correctly, yet the check fails. The download is cut before
  // the end, so the bytes verified no longer match the signature. The endless stream below ends
  // with the same text.
  std::string huge = manifestText("1.3.0", "https://x/y", kHash, 1) + std::string(2 << 20, ' ');
  rel_.publishSigned(huge, Base64Encode(rel_.signer.sign(huge)));
  EXPECT_EQ(errorOf(), kBadSig);
  rel_.http.route("/rel/manifest.json", {200, std::string(64 << 10, '{'), {}, Route::Mode::Endless});
  EXPECT_EQ(errorOf(), kBadSig);
}

TEST_F(CheckTest, RefusalsAfterTheSignature) {
  const std::string plat = PlatformKey();
  struct Case {
    std::string manifest;
    std::string err;
  } cases[] = {
      {"{\"version\": 5}", "manifest: version: cannot use number as string"},
      {"{\"version\": \"1.2\"}", "phiên bản không hợp lệ: \"1.2\""},
      {manifestText("1.2.3+build5", "https://x/y", kHash, 1),
       "manifest có phiên bản 1.2.3+build5 thấp hơn bản đang chạy 1.2.3 — từ chối (chống hạ cấp)"},
      {manifestText("1.2.2", "https://x/y", kHash, 1),
       "manifest có phiên bản 1.2.2 thấp hơn bản đang chạy 1.2.3 — từ chối (chống hạ cấp)"},
      {manifestText("1.3.0", "https://x/y", kHash, 1, "plan9-mips"), "bản 1.3.0 không có tệp cho nền tảng " + plat},
      {manifestText("1.3.0", "http://127.0.0.9/zentu", kHash, 1), "URL tải không hợp lệ: http://127.0.0.9/zentu"},
      {manifestText("1.3.0", rel_.base() + "zentu", kHash, 1), "URL tải không hợp lệ: " + rel_.base() + "zentu"},
      {manifestText("1.3.0", "HTTPS://x/y", kHash, 1), "URL tải không hợp lệ: HTTPS://x/y"},
  };
  for (const auto& c : cases) {
    rel_.publish(c.manifest);
    EXPECT_EQ(errorOf(), c.err);
  }
  // Plain HTTP is fine under the release server's own base URL.
  rel_.publish(manifestText("1.3.0", rel_.base() + "/zentu", kHash, 1));
  EXPECT_EQ(errorOf(), "(no error)");
}

}  // namespace
}  // namespace zentu::update
