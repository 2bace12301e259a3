/*
 * Picks the configuration's cloud remote, loads its stored token and opens a cloud session whose
 * rotated refresh tokens are written back under the same remote name.
 */
#include "cmd/zentu/cloud_session_for.h"

#include <chrono>

#include "client/config/config.h"
#include "client/config/keystore.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "i18n/i18n.h"

namespace zentu::cli {

namespace {
constexpr std::chrono::seconds kAccountCommandLimit{30};
}  // namespace

AccountSession cloudSessionFor(const std::string& path) {
  auto cfg = readConfig(path);
  if (!cfg) die("%v", cfg.error());
  const client::Remote* remote = nullptr;
  std::string name;
  if (auto it = cfg->Remotes.find("cloud"); it != cfg->Remotes.end() && it->second.Type == "cloud") {
    name = it->first;
    remote = &it->second;
  } else {
    // Fallback: the first cloud remote in the map's iteration order.
    for (const auto& [n, r] : cfg->Remotes)
      if (r.Type == "cloud") {
        name = n;
        remote = &r;
        break;
      }
  }
  if (!remote) dieText(i18n::T("chưa đăng nhập cloud — chạy: zentu login"));
  auto token = client::LoadToken(name);
  if (!token) die("%v", token.error());
  // name is captured by value because the save callback may run after this function has returned.
  auto session = client::NewCloudSession(client::NewCloudFor(*remote), name, *token,
                                         [name](const std::string& rt) { return client::SaveToken(name, rt); });
  // The deadline starts here, so the 30 s cover every request the command makes with this context.
  return {std::move(session), net::Context::WithTimeout(kAccountCommandLimit)};
}

}  // namespace zentu::cli
