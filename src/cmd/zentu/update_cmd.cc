/*
 * Implements `zentu update` and the new-version notice of a tunnel run. cmdUpdate takes the
 * release key from --pubkey or the built-in key and checks the signed manifest under one deadline.
 * It reports the release it finds and, unless --check is set, replaces the running executable
 * through update::Apply. ProgressLine draws the download when stderr is a terminal. updateNotice
 * only fills NoticeSettings from build constants and the config directory; update::Notice does the
 * rest.
 */
#include "cmd/zentu/update_cmd.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "base/env.h"
#include "base/platform.h"
#include "build_config.h"
#include "client/config/config.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/release_key.h"
#include "i18n/i18n.h"
#include "tui/human.h"
#include "update/apply.h"
#include "update/check.h"
#include "update/manifest.h"
#include "update/notice.h"

namespace zentu::cli {
namespace {

using i18n::T;
using Clock = std::chrono::steady_clock;

// One deadline covers both the manifest check and the download, since both use the same context.
constexpr std::chrono::minutes kUpdateDeadline{5};

// One line on stderr, rewritten in place while the download runs: percent of the signed size
// (when the manifest gives one), bytes so far, rate. Only used when stderr is a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(int64_t signedSize) : size_(signedSize) {}

  // Redraws at most every 100 ms, but always on the first call and when received equals the signed
  // size, so the final full line is drawn. Example: with a size of 2,000,000, receiving 500,000
  // after 2 s shows 25% and a rate of 250,000 bytes per second, formatted by HumanBytes.
  void update(int64_t received) {
    auto now = Clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && received != size_) return;
    last_ = now;
    shown_ = true;
    double secs = std::chrono::duration<double>(now - start_).count();
    auto rate = tui::HumanBytes(secs > 0 ? static_cast<int64_t>(static_cast<double>(received) / secs) : 0) + "/s";
    std::string line = size_ > 0 ? Sprintf("\r%3d%%  %s / %s  %s", received * 100 / size_, tui::HumanBytes(received),
                                           tui::HumanBytes(size_), rate)
                                 : Sprintf("\r%s  %s", tui::HumanBytes(received), rate);
    write(line);
  }

  void clear() {
    // Carriage return plus erase-to-end-of-line wipes the progress line, so later output starts
    // clean; nothing is written if no line was drawn.
    if (shown_) write("\r\033[K");
    shown_ = false;
  }

 private:
  // Writes straight to file descriptor 2, unbuffered, so each carriage-return redraw reaches the
  // terminal at once; the result is ignored.
  static void write(const std::string& s) { (void)!::write(2, s.data(), s.size()); }

  int64_t size_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_;
  bool shown_ = false;
};

}  // namespace

void cmdUpdate(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("update"), args);
  std::string keyText = inv.values.str("pubkey");
  if (keyText.empty()) keyText = BuiltInReleaseKey();
  if (keyText.empty())
    dieText(T("bản build này chưa nhúng khóa phát hành nên không thể xác minh cập nhật; cài lại từ nguồn chính thức hoặc truyền --pubkey"));
  auto key = update::ParsePublicKey(keyText);
  if (!key) die("%v", key.error());

  const net::Context ctx = net::Context::WithTimeout(kUpdateDeadline);
  auto found = update::Check(ctx, nullptr, inv.values.str("url"), *key, build::kVersion);
  if (!found) die("%v", found.error());
  // An empty result means no newer release; a failed check is an error and was handled above.
  if (!*found) {
    std::cout << T("Đang dùng bản mới nhất (%s).\n", build::kVersion);
    return;
  }
  const update::Release& rel = **found;
  std::cout << T("Có bản mới: %s (hiện tại %s) — %s, %d byte\n", rel.manifest.Version, build::kVersion, rel.Key,
                 rel.asset.Size)
            << std::flush;
  if (inv.values.on("check")) return;

  auto exe = ExecutablePath();
  if (!exe) dieText(T("không xác định được đường dẫn của tệp thực thi đang chạy"));
  std::optional<ProgressLine> progress;
  // The progress line exists only when stderr is a terminal; otherwise the download callback does
  // nothing.
  if (IsTerminal(2)) progress.emplace(rel.asset.Size);
  // The callback's second argument is ignored; the percent uses the size from the signed manifest.
  Status applied = update::Apply(ctx, nullptr, rel, *exe, [&](int64_t received, int64_t) {
    if (progress) progress->update(received);
  });
  // Cleared before the result is judged, so an error message does not land on the progress line.
  if (progress) progress->clear();
  if (!applied) die("%v", applied.error());
  std::cout << T("✔ Đã cập nhật lên %s (bản cũ lưu tại %s.bak)\n", rel.manifest.Version, *exe);
}

std::function<void()> updateNotice() {
  update::NoticeSettings s;
  s.releaseKey = BuiltInReleaseKey();
  s.defaultBase = build::kUpdateBase;
  s.installURL = build::kInstallURL;
  s.version = build::kVersion;
  // The cache file sits in the directory of the default config path, not of any --config given.
  s.cachePath = JoinPath({DirName(client::ConfigPath()), "update-check.json"});
  return update::Notice(s, std::cerr);
}

}  // namespace zentu::cli
