// `zentu update` end to end: a copy of the real executable updates itself from a release
// directory served on loopback, with a manifest signed by the openssl tool at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child.h"
#include "support/proc_status.h"
#include "update_fixture.h"

namespace zentu::testing {
namespace {

namespace fs = std::filesystem;

// --check prints the offer but must not download: no request for the asset path may appear.
TEST_F(Update, CheckReportsNewerReleaseAndInstallsNothing) {
  publish("99.0.0", "new build");
  auto r = update({"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 9 byte is the length of "new build".
  EXPECT_EQ(r.out, "Có bản mới: 99.0.0 (hiện tại " ZENTU_VERSION ") — " + platformKey() + ", 9 byte\n");
  EXPECT_EQ(r.err, "");
  expectUntouched("--check");
  for (const auto& path : server.requests()) EXPECT_NE(path, "/rel/zentu-99.0.0");

  // A release equal to the running version, written with a leading v, counts as current and
  // installs nothing.
  publish(std::string("v") + ZENTU_VERSION, "same");
  r = update();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Đang dùng bản mới nhất (" ZENTU_VERSION ").\n");
  expectUntouched("current");
}

TEST_F(Update, ReplacesTheExecutableTwiceKeepingOneBackup) {
  // Real executables with a marker appended, so that each one still runs.
  const std::string v2 = original + "\n#release 2\n";
  const std::string v3 = original + "\n#release 3\n";
  publish("99.0.0", v2);
  auto r = update();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Có bản mới: 99.0.0 (hiện tại " ZENTU_VERSION ") — " + platformKey() + ", " +
                       std::to_string(v2.size()) + " byte\n✔ Đã cập nhật lên 99.0.0 (bản cũ lưu tại " + exe + ".bak)\n");
  EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  EXPECT_TRUE(ReadText(exe) == v2);
  EXPECT_TRUE(ReadText(exe + ".bak") == original);
  struct stat st{};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The installed file must come out with mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto ran = run({"version"});
  EXPECT_EQ(ran.status, 0);
  // Each release is the same program plus a trailing marker, so it still prints the build's own
  // version.
  EXPECT_EQ(ran.out, "zentu " ZENTU_VERSION "\n");

  publish("99.0.1", v3);
  r = update();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(exe) == v3);
  // The second update moves v2 into the backup over the original; bin then holds just the
  // executable and one backup.
  EXPECT_TRUE(ReadText(exe + ".bak") == v2);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.file("bin")), fs::directory_iterator()), 2);
}

TEST_F(Update, RefusalsLeaveTheExecutableUntouched) {
  const std::string other = tmp.file("other.pem");
  ASSERT_EQ(RunProcess(kOpenSSL, {"genpkey", "-algorithm", "ed25519", "-out", other}).status, 0);
  const std::string asset = "payload";
  // The three signature cases expect this same message.
  const std::string badSig = "chữ ký manifest KHÔNG hợp lệ — từ chối cập nhật";
  struct Case {
    std::string what;
    std::function<void()> setUp;
    std::string err;
  } cases[] = {
      {"bad signature",
       [&] {
         std::string m = publish("99.0.0", asset);
         std::string sig = sign(m, keyPEM);
         // Flipping bit 0x20 of byte 5 corrupts the signature but keeps its length.
         sig[5] ^= 0x20;
         serve(m, Base64Encode(sig));
       },
       badSig},
      {"short signature, broken manifest",
       [&] { serve("{not json", Base64Encode(sign("{not json", keyPEM).substr(0, 63))); }, badSig},
      {"another key",
       [&] {
         std::string m = publish("99.0.0", asset);
         // Signed with a key other than the one given by --pubkey.
         serve(m, Base64Encode(sign(m, other)));
       },
       badSig},
      {"downgrade", [&] { publish(ZENTU_VERSION "+build5", asset); },
       "manifest có phiên bản " ZENTU_VERSION "+build5 thấp hơn bản đang chạy " ZENTU_VERSION
       " — từ chối (chống hạ cấp)"},
      {"no platform", [&] { publish("99.0.0", asset, "", "", -1, "plan9-mips"); },
       "bản 99.0.0 không có tệp cho nền tảng " + platformKey()},
      {"plain http elsewhere",
       [&] { publish("99.0.0", asset, "http://127.0.0.2:" + std::to_string(server.port()) + "/rel/zentu-99.0.0"); },
       "URL tải không hợp lệ: http://127.0.0.2:" + std::to_string(server.port()) + "/rel/zentu-99.0.0"},
      {"digest", [&] { publish("99.0.0", asset, "", std::string(64, '0')); },
       "SHA-256 của tệp tải về không khớp manifest đã ký — từ chối"},
      {"size", [&] { publish("99.0.0", asset, "", "", 8); }, "kích thước tệp không khớp manifest"},
      {"manifest missing", [&] { server.route("/rel/manifest.json", {404, "", {}, Route::Mode::Whole}); },
       base() + "/manifest.json: HTTP 404"},
  };
  // Each case replaces routes, then one update must exit 1 with the exact message and leave bin
  // untouched.
  for (const auto& c : cases) {
    c.setUp();
    auto r = update();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "lỗi: " + c.err + "\n") << c.what;
    // Only digest and size get past the manifest and print the offer; size shows the 8 bytes the
    // manifest claims, digest the real 7 of "payload".
    EXPECT_EQ(r.out, c.what == "digest" || c.what == "size"
                         ? "Có bản mới: 99.0.0 (hiện tại " ZENTU_VERSION ") — " + platformKey() + ", " +
                               std::to_string(c.what == "size" ? 8 : asset.size()) + " byte\n"
                         : "")
        << c.what;
    expectUntouched(c.what);
  }
  // Refusal texts are translated on the way out.
  publish("99.0.0", asset, "", std::string(64, '0'));
  // The same digest refusal, in English.
  auto en = run({"update", "--url", base(), "--pubkey", pubkey}, "en");
  EXPECT_EQ(en.err, "error: SHA-256 of the downloaded file does not match the signed manifest — refused\n");
}

TEST_F(Update, UnwritableDirectoryAsUnprivilegedUser) {
  publish("99.0.0", "payload");
  std::vector<std::string> args = {"update", "--url", base(), "--pubkey", pubkey};
  ProcessResult r;
  // As root, setpriv drops to uid and gid 65534 with no groups, and the root-owned bin is
  // unwritable to it; otherwise bin is made 0555 for the run and given back 0755 afterwards.
  if (::getuid() == 0) {
    // Root may write anywhere: run as nobody in a directory only root can write to.
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
    r = run(args, "vi", "/usr/bin/setpriv");
  } else {
    ::chmod(tmp.file("bin").c_str(), 0555);
    r = run(args);
    ::chmod(tmp.file("bin").c_str(), 0755);
  }
  EXPECT_EQ(r.status, 1);
  const std::string dir = tmp.file("bin");
  // rfind(...,0)==0 is a prefix test: it checks the directory and the start of the temporary file
  // name but not the rest of that name.
  EXPECT_EQ(r.err.rfind("lỗi: không ghi được vào " + dir + " (cần quyền ghi): open " + dir + "/.zentu-update-", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find(": permission denied\n"), std::string::npos) << r.err;
  expectUntouched("unwritable");
}

#if defined(__SANITIZE_ADDRESS__)
// 224 << 10 KiB is 224 MiB.
constexpr long kEndlessPeakKB = 224L << 10;
#else
// 128 << 10 KiB is 128 MiB.
constexpr long kEndlessPeakKB = 128L << 10;
#endif

TEST_F(Update, EndlessAssetFailsFastInBoundedMemory) {
  publish("99.0.0", "payload");
  // The asset route becomes Endless with a 64 KiB body, while the manifest still claims 7 bytes.
  server.route("/rel/zentu-99.0.0", {200, std::string(64 << 10, 'x'), {}, Route::Mode::Endless});
  const auto start = std::chrono::steady_clock::now();
  Child c(exe, updateArgs(), options(), tmp.path(), "endless");
  long peak = 0;
  while (c.Running()) {
    // VmHWM is the process's peak resident size in KiB, sampled every 5 ms; the highest value is
    // kept.
    peak = std::max(peak, ProcStatusKB(c.pid(), "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A download longer than the manifest says is refused as a size mismatch.
  EXPECT_EQ(c.Err(), "lỗi: kích thước tệp không khớp manifest\n");
  expectUntouched("endless");
  // Holding the download in memory up to its generic cap took 256 MiB and more (AddressSanitizer
  // alone adds tens of MiB of shadow and quarantine, so its bound is looser, still below that).
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kEndlessPeakKB) << "KiB";
}

TEST_F(Update, KeyFromTheBuildOrFlag) {
  publish("99.0.0", "payload");
  // A malformed --pubkey value is rejected with the key-format message.
  auto bad = run({"update", "--url", base(), "--pubkey", "c2hvcnQ="});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "lỗi: khóa công khai phát hành không hợp lệ (cần Ed25519 32 byte, base64)\n");
  // Without --pubkey the build's own key is used, so the expected error depends on what the build
  // embedded.
  if (std::string(ZENTU_RELEASE_KEY).empty()) {
    auto none = run({"update", "--url", base()}, "en");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "error: this build has no embedded release key, so updates cannot be verified; reinstall from an official "
              "source or pass --pubkey\n");
  } else {
    // The built-in key is not the one that signed this release.
    auto other = run({"update", "--url", base()});
    EXPECT_EQ(other.err, "lỗi: chữ ký manifest KHÔNG hợp lệ — từ chối cập nhật\n");
  }
  expectUntouched("keys");
}

TEST_F(Update, ProgressLineOnlyOnATerminal) {
  const std::string v2 = original + "\n#release 2\n";
  publish("99.0.0", v2);
  // `script` gives the command a terminal; its output is what that terminal showed.
  std::string cmd = "'" + exe + "' update --url '" + base() + "' --pubkey '" + pubkey + "'";
  // For script, -q hides its own messages, -e returns the command's status, -c gives the command,
  // and the typescript goes to /dev/null.
  auto r = run({"-qec", cmd, "/dev/null"}, "vi", "/usr/bin/script");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("100%"), std::string::npos) << r.out;
  // \r\033[K returns to the line start and clears it, as a progress line that redraws itself does.
  EXPECT_NE(r.out.find("\r\033[K"), std::string::npos);
  EXPECT_NE(r.out.find("✔ Đã cập nhật lên 99.0.0"), std::string::npos);
  EXPECT_TRUE(ReadText(exe) == v2);
}

}  // namespace
}  // namespace zentu::testing
