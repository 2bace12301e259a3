/*
 * Handles `zentu telemetry`: given one positional word, it may store a new level in the config
 * file, then prints the effective level and what it means for the configured remotes. `on` is
 * stored as standard, and `status` only shows. The printed level comes from telemetryLevel, so it
 * matches what newReporter would use.
 */
#include "cmd/zentu/telemetry_cmd.h"

#include <iostream>

#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "cmd/zentu/run_cloud.h"
#include "i18n/i18n.h"

namespace zentu::cli {

using i18n::T;

void cmdTelemetry(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("telemetry"), args);
  const std::string path = inv.values.str("config");
  client::Config cfg = readConfigOrDie(path);
  // Unless exactly one word is given, nothing is stored and only the current state is shown.
  if (inv.positionals.size() == 1) {
    const std::string& word = inv.positionals[0];
    std::string chosen;
    if (word == "on")
      chosen = "standard";
    else if (word == "off" || word == "basic" || word == "standard")
      chosen = word;
    else if (word != "status")
      dieText(T("dùng: zentu telemetry [status|on|off|basic]"));
    // The config is rewritten through updateConfig, and the returned copy replaces cfg, so the
    // report below reflects the stored value.
    if (word != "status")
      cfg = updateConfig(path, [&](client::Config& stored) {
        stored.Telemetry = chosen;
        return Status{};
      });
  }
  const std::string level = telemetryLevel(cfg);
  std::cout << T("Mức telemetry phía client: %s\n", level);
  bool cloud = false;
  for (const auto& [name, r] : cfg.Remotes) cloud |= r.Type == "cloud";
  // Off is reported even when cloud remotes exist; the list of what is sent appears only when some
  // remote is of cloud type.
  if (level == "off") {
    std::cout << T("→ Không gửi gì về zentu Cloud.") << "\n";
  } else if (cloud) {
    std::cout << T("→ Khi dùng remote TỰ HOST, các mốc kết nối (DNS/TCP/TLS/xác thực, thời gian, mã lỗi, tên tunnel, server_uid)") << "\n"
              << T("  được gửi về tài khoản của CHÍNH BẠN. Không gửi: token, nội dung lưu lượng, đường dẫn request.") << "\n"
              << T("  Mức basic chỉ gửi kết quả phiên và mã lỗi. Tắt: zentu telemetry off") << "\n";
  } else {
    std::cout << T("→ Chưa đăng nhập zentu Cloud (zentu login) nên chưa gửi gì.") << "\n";
  }
}

}  // namespace zentu::cli
