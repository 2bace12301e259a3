/*
 * Prints `zentu status`: the version, default remote and telemetry level, then one line per
 * configured remote. If any remote is of cloud type, it adds the account's email and plan and the
 * tunnels the service reports online. The account part uses a session from cloudSessionFor on the
 * same config path. An access failure is printed and ends the command, while a failed tunnel-list
 * call or decode ends it silently.
 */
#include "cmd/zentu/status_cmd.h"

#include <iostream>

#include "build_config.h"
#include "client/config/config.h"
#include "cmd/zentu/account_json.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/cloud_session_for.h"
#include "cmd/zentu/config_file.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {
namespace {

using i18n::T;

struct AccountTunnel {
  std::string Name, Proto, URL, Status, Node;
};

// Decodes the tunnel-list answer. A missing `tunnels` array yields an empty list, and the first
// entry whose fields fail to read aborts the whole decode with that error. The top-level status is
// checked after the loop, so errors about the array itself are reported too.
Result<std::vector<AccountTunnel>> decodeTunnels(const nlohmann::json& v) {
  JSONFields top(v, "tunnel list");
  std::vector<AccountTunnel> out;
  if (const auto* list = top.array("tunnels"))
    for (const auto& e : *list) {
      AccountTunnel t;
      JSONFields f(e, "tunnel");
      f.str("name", t.Name).str("proto", t.Proto).str("url", t.URL).str("status", t.Status).str("node", t.Node);
      if (auto st = f.status(); !st) return st.error();
      out.push_back(std::move(t));
    }
  if (auto st = top.status(); !st) return st.error();
  return out;
}

// Same mapping as telemetryLevel: unknown or empty values show as standard.
std::string telemetryWord(const std::string& level) {
  return level == "off" || level == "basic" || level == "standard" ? level : "standard";
}

}  // namespace

void cmdStatus(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("status"), args);
  const std::string path = inv.values.str("config");
  auto cfg = readConfig(path);
  if (!cfg) die("%v", cfg.error());

  std::cout << T("zentu %s · remote mặc định: %s · telemetry: %s\n", build::kVersion,
                 cfg->DefaultRemote.empty() ? T("(chưa đặt)") : cfg->DefaultRemote, telemetryWord(cfg->Telemetry));
  bool anyCloud = false;
  for (const auto& [name, r] : cfg->Remotes) {
    const bool cloud = r.Type == "cloud";
    // Every remote is printed; the flag only decides whether the account section follows.
    anyCloud |= cloud;
    // Cloud remotes show their API address, self-hosted ones their server.
    std::cout << Sprintf("  - %-12s %-8s %s\n", name, cloud ? std::string("cloud") : T("tự host"), cloud ? r.API : r.Server);
  }
  if (!anyCloud) return;

  AccountSession a = cloudSessionFor(path);
  auto access = a.session->Access(a.ctx);
  if (!access) {
    // The error text is cleaned too, since it may carry text from the service.
    std::cout << T("  (không lấy được thông tin tài khoản:") << " " << tui::clean(access.error().text()) << " )\n";
    return;
  }
  // Texts from the service are cleaned: they must not carry terminal commands.
  if (auto me = a.session->cloud.GetMe(a.ctx, *access))
    std::cout << T("Tài khoản: %s · gói %s\n", tui::clean(me->Email), tui::clean(me->Plan));

  nlohmann::json answer;
  if (!a.session->cloud.Call(a.ctx, "GET", "/api/v1/tunnels", *access, nullptr, &answer)) return;
  auto tunnels = decodeTunnels(answer);
  if (!tunnels) return;
  // Only entries whose status is exactly "online" are listed; if there are none, one line says so.
  bool online = false;
  for (const auto& t : *tunnels) {
    if (t.Status != "online") continue;
    online = true;
    std::cout << Sprintf("  ● %-14s %-5s %s (%s)\n", tui::clean(t.Name), tui::clean(t.Proto), tui::clean(t.URL),
                         tui::clean(t.Node));
  }
  if (!online) std::cout << T("  Không có tunnel nào đang chạy.") << "\n";
}

}  // namespace zentu::cli
