/*
 * Turns command lines into tunnel specs and hands them to run(). cmdTunnel builds one spec from
 * flags for a protocol command. cmdStart collects declared tunnels from the user's config, a named
 * profile, or a project file (-f, or ./zentu.yml if present). It then merges project remotes into
 * the config, normalizes each address and checks each declaration. Addresses are held to local
 * targets when the config forwards only locally and --allow-remote is not given.
 */
#include "cmd/zentu/tunnel_cmds.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "client/config/config.h"
#include "client/config/local_addr.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "cmd/zentu/profile_cmd.h"
#include "cmd/zentu/run.h"
#include "cmd/zentu/value_checks.h"
#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

// Returns an empty string for all-white-space input; otherwise cuts spaces, tabs, CR and LF at
// both ends.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// lstat rather than stat, so a dangling symlink still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> splitCSV(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The `<=` lets the empty tail after a final comma be examined; it trims to empty and is
  // dropped. Example: " a, ,b," gives {"a","b"}, and "" gives an empty list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void cmdTunnel(const std::string& proto, const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand(proto), args);
  if (inv.positionals.size() != 1) die(i18n::T("dùng: zentu %s <port|addr>"), proto);
  client::Config config = loadConfig(inv.common);
  bool localOnly = config.ForwardLocalOnly() && !inv.common.allowRemote;
  auto addr = client::NormalizeAddr(inv.positionals[0], localOnly);
  if (!addr) die("%v", addr.error());

  std::string port = addr->substr(addr->rfind(':') + 1);
  port.erase(std::remove(port.begin(), port.end(), '.'), port.end());
  const FlagValues& v = inv.values;
  client::TunnelSpec spec;
  spec.Name = proto + "-" + port;
  spec.Proto = proto;
  spec.Addr = *addr;
  spec.Remote = inv.common.remote;
  spec.Subdomain = v.str("subdomain");
  spec.URL = v.str("url");
  spec.HostHeader = v.str("host-header");
  spec.RemotePort = v.num("remote-port");
  spec.BasicAuth = v.str("auth");
  spec.IPPolicy = v.str("ip-policy");
  spec.AllowIPs = splitCSV(v.str("allow-ip"));
  spec.TTL = v.str("ttl");
  spec.CustomDomain = v.str("domain");
  spec.Global = v.on("global");
  spec.TLSPassthrough = v.on("tls-passthrough");
  run(std::move(config), inv.common, {spec});
}

void cmdStart(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("start"), args);
  client::Config config = loadConfig(inv.common);
  std::string file = inv.values.str("f");
  const std::string profile = inv.values.str("profile");
  std::string source = inv.common.cfgPath;  // where the declarations come from, for errors
  // A profile replaces the config's tunnels and shuts out both -f and ./zentu.yml; the source
  // label names the profile in error messages.
  if (!profile.empty()) {  // the profile's tunnels, for this run only; no project file
    auto tunnels = fetchProfile(inv.common.cfgPath, profile);
    if (!tunnels) die("%v", tunnels.error());
    config.Tunnels = std::move(*tunnels);
    source = i18n::T("hồ sơ %q", profile);
  } else if (file.empty() && exists("zentu.yml")) {
    file = "zentu.yml";
  }
  if (!file.empty() && profile.empty()) {
    auto project = readConfig(file);
    if (!project) die("%v", project.error());
    for (auto& [name, remote] : project->Remotes) {
      // A checkout's file must not switch off the certificate check of a server that will be
      // given the user's token; only the user's own config may do that. Its own remotes win.
      if (remote.Insecure && !config.Remotes.count(name))
        die(i18n::T("remote %q trong tệp dự án %s tắt xác minh chứng chỉ (insecure: true) — chỉ cấu hình của chính bạn mới được làm vậy"),
            name, file);
      // emplace never overwrites, so a remote already in the user's config keeps its own settings.
      // That is why an insecure project remote passes only under a name the user already has.
      config.Remotes.emplace(name, remote);
    }
    // The project's tunnels replace the config's entirely; its default remote applies only when
    // the config has none.
    config.Tunnels = project->Tunnels;
    source = file;
    if (config.DefaultRemote.empty()) config.DefaultRemote = project->DefaultRemote;
  }

  // Positional names filter the declared tunnels, and with none every declared tunnel runs. Names
  // that match nothing are not reported on their own; if nothing matches, the empty list ends the
  // command.
  std::set<std::string> wanted(inv.positionals.begin(), inv.positionals.end());
  bool localOnly = config.ForwardLocalOnly() && !inv.common.allowRemote;
  std::vector<client::TunnelSpec> list;
  for (const auto& [name, declared] : config.Tunnels) {  // std::map: sorted by name
    if (!wanted.empty() && !wanted.count(name)) continue;
    client::TunnelSpec spec = declared;
    auto addr = client::NormalizeAddr(spec.Addr, localOnly);
    if (!addr) die("tunnel %q: %v", name, addr.error());
    spec.Addr = *addr;
    spec.Name = name;
    // Runs after the address and name are filled in but before the proto default, so checkDeclared
    // sees an empty proto when the declaration left it out.
    checkDeclared(spec, source);
    // A declaration without proto runs as http.
    if (spec.Proto.empty()) spec.Proto = "http";
    list.push_back(std::move(spec));
  }
  if (list.empty()) die(i18n::T("không có tunnel nào để chạy (khai báo mục 'tunnels:' trong config)"));
  run(std::move(config), inv.common, std::move(list));
}

}  // namespace zentu::cli
