// The release side of `zentu update` for end-to-end tests: a copy of the real executable in
// a temporary directory, a signing key made by the openssl tool and a release directory on
// loopback that serves a signed manifest and its asset. Used by the update and kill tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../support/http_test_server.h"
#include "base/base64.h"
#include "support/process.h"

namespace zentu::testing {

inline const std::string kOpenSSL = "/usr/bin/openssl";

inline std::string platformKey() {
#if defined(__x86_64__)
  return "linux-amd64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
#error "add this platform's key"
#endif
}

inline std::string sha256Hex(const std::string& path) {
  auto r = RunProcess(kOpenSSL, {"dgst", "-sha256", "-r", path});
  return r.out.substr(0, 64);
}

// One signing key and a release directory on loopback; each test publishes its own manifest.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged run needs to reach the executable through the temporary directory.
    ::chmod(tmp.path().c_str(), 0755);
    std::filesystem::create_directories(tmp.file("bin"));
    exe = tmp.file("bin/zentu");
    std::filesystem::copy_file(ZENTU_BIN, exe);
    original = ReadText(exe);
    keyPEM = tmp.file("release.pem");
    ASSERT_EQ(RunProcess(kOpenSSL, {"genpkey", "-algorithm", "ed25519", "-out", keyPEM}).status, 0);
    pubkey = publicKeyOf(keyPEM);
  }

  // The raw 32-byte key (the end of its DER form) in Base64.
  std::string publicKeyOf(const std::string& pem) {
    std::string der = tmp.file("pub.der");
    EXPECT_EQ(RunProcess(kOpenSSL, {"pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der}).status, 0);
    std::string bytes = ReadText(der);
    return Base64Encode(bytes.substr(bytes.size() - 32));
  }

  std::string sign(const std::string& manifest, const std::string& pem) {
    WriteText(tmp.file("m.json"), manifest);
    auto r = RunProcess(kOpenSSL, {"pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", tmp.file("m.json"), "-out",
                                   tmp.file("m.sig")});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadText(tmp.file("m.sig"));
  }

  // Serves the manifest, its signature and the asset; returns the manifest text.
  std::string publish(const std::string& version, const std::string& asset, std::string url = "",
                      std::string digest = "", int64_t size = -1, std::string platform = "") {
    WriteText(tmp.file("asset"), asset);
    if (url.empty()) url = base() + "/zentu-" + version;
    if (digest.empty()) digest = sha256Hex(tmp.file("asset"));
    if (size < 0) size = static_cast<int64_t>(asset.size());
    if (platform.empty()) platform = platformKey();
    std::string manifest = "{\n  \"version\": \"" + version + "\",\n  \"published\": \"2026-05-01T12:00:00Z\",\n" +
                           "  \"assets\": {\"" + platform + "\": {\"url\": \"" + url + "\", \"sha256\": \"" + digest +
                           "\", \"size\": " + std::to_string(size) + "}}\n}\n";
    server.route("/rel/zentu-" + version, {200, asset, {}, Route::Mode::Whole});
    serve(manifest, Base64Encode(sign(manifest, keyPEM)) + "\n");
    return manifest;
  }
  void serve(const std::string& manifest, const std::string& sigText) {
    server.route("/rel/manifest.json", {200, manifest, {}, Route::Mode::Whole});
    server.route("/rel/manifest.json.sig", {200, sigText, {}, Route::Mode::Whole});
  }

  std::string base() const { return server.url("/rel"); }

  ProcessOptions options(const std::string& lang = "vi") const {
    ProcessOptions opts;
    opts.env = {{"HOME", tmp.path()}, {"ZENTU_CONFIG_DIR", tmp.file("cfg")}, {"ZENTU_LANG", lang},
                {"ZENTU_NO_UPDATE_CHECK", "1"}, {"LANG", std::nullopt}, {"LC_ALL", std::nullopt}};
    opts.timeout = std::chrono::seconds(120);
    return opts;
  }
  ProcessResult run(std::vector<std::string> args, const std::string& lang = "vi", const std::string& program = "") {
    return RunProcess(program.empty() ? exe : program, args, options(lang));
  }
  std::vector<std::string> updateArgs() const { return {"update", "--url", base(), "--pubkey", pubkey}; }
  ProcessResult update(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = updateArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // Nothing beside the executable: no backup, no temporary file.
  void expectUntouched(const std::string& what) {
    EXPECT_TRUE(ReadText(exe) == original) << what << ": executable changed";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("bin")))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"zentu"}) << what;
  }

  TempDir tmp;
  HttpTestServer server;
  std::string exe, original, keyPEM, pubkey;
};

}  // namespace zentu::testing
