/*
 * Runs the profile sub-commands against the account's profile API. Every request goes through
 * profileCall, which takes an access token from the cloud session first. push picks tunnels from
 * the local config, encodes them with profileBody and PUTs them at the escaped path from
 * profilePath. rm DELETEs that path. list and pull GET the whole profile list and decode it
 * strictly. pull then merges the named profile's tunnels into the config file. cmdProfile reads
 * the sub-command word first, then parses the rest with the profile command's flag set.
 */
#include "cmd/zentu/profile_cmd.h"

#include <algorithm>
#include <climits>
#include <iostream>

#include "base/json_text.h"
#include "cmd/zentu/account_json.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "cmd/zentu/cloud_session_for.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {
namespace {

using i18n::T;
using ordered = nlohmann::ordered_json;

constexpr const char* kProfiles = "/api/v1/profiles";

// One tunnel as a profile carries it.
ordered tunnelJSON(const client::TunnelSpec& t) {
  // ordered_json keeps insertion order, so members always go out as proto, addr, then the optional
  // ones. The tunnel's name is not written, because the enclosing map's key carries it.
  ordered j;
  j["proto"] = t.Proto.empty() ? "http" : t.Proto;
  j["addr"] = t.Addr;
  if (!t.Subdomain.empty()) j["subdomain"] = t.Subdomain;
  if (t.RemotePort != 0) j["remote_port"] = t.RemotePort;
  if (!t.HostHeader.empty()) j["host_header"] = t.HostHeader;
  if (t.TLSPassthrough) j["tls_passthrough"] = true;
  if (!t.AllowIPs.empty()) j["allow_ip"] = t.AllowIPs;
  if (!t.TTL.empty()) j["ttl"] = t.TTL;
  if (!t.CustomDomain.empty()) j["custom_domain"] = t.CustomDomain;
  if (t.Global) j["global"] = true;
  return j;
}

// Reads every known member into a TunnelSpec. The name comes from the caller's key, and
// remote_port is read as a 64-bit integer so that it can be range-checked before narrowing.
Result<client::TunnelSpec> decodeTunnel(const std::string& name, const nlohmann::json& v) {
  client::TunnelSpec t;
  t.Name = name;
  int64_t port = 0;
  JSONFields f(v, "profile tunnel");
  f.str("proto", t.Proto).str("addr", t.Addr).str("subdomain", t.Subdomain).integer("remote_port", port);
  f.str("host_header", t.HostHeader).boolean("tls_passthrough", t.TLSPassthrough).strings("allow_ip", t.AllowIPs);
  f.str("ttl", t.TTL).str("custom_domain", t.CustomDomain).boolean("global", t.Global);
  // JSONFields collects type errors while the chained reads go on, and the first one is reported
  // here, after every member has been read.
  if (auto st = f.status(); !st) return st.error();
  // For example, a remote_port of 3000000000 is refused here instead of wrapping when cast to int.
  if (port < INT_MIN || port > INT_MAX) return Error("json: remote_port of profile tunnel is out of range");
  t.RemotePort = static_cast<int>(port);
  return t;
}

struct Profile {
  std::string name;
  std::map<std::string, client::TunnelSpec> tunnels;
};

// When array() gives no list, the loop is skipped, and any error it recorded comes out through
// top.status() at the end.
Result<std::vector<Profile>> decodeProfiles(const nlohmann::json& v) {
  JSONFields top(v, "profile list");
  std::vector<Profile> out;
  if (const auto* list = top.array("profiles"))
    for (const auto& e : *list) {
      Profile p;
      JSONFields f(e, "profile");
      f.str("name", p.name);
      if (const auto* tunnels = f.object("tunnels"))
        for (const auto& [tname, tv] : tunnels->items()) {
          auto t = decodeTunnel(tname, tv);
          // The first tunnel that fails to decode aborts the whole list, so a caller never sees a
          // partial result.
          if (!t) return t.error();
          p.tunnels[tname] = std::move(*t);
        }
      if (auto st = f.status(); !st) return st.error();
      out.push_back(std::move(p));
    }
  if (auto st = top.status(); !st) return st.error();
  return out;
}

Result<std::vector<Profile>> listProfiles(AccountSession& a) {
  nlohmann::json answer;
  if (auto st = profileCall(*a.session, a.ctx, "GET", kProfiles, nullptr, &answer); !st) return st.error();
  return decodeProfiles(answer);
}

// These are the unreserved characters of RFC 3986. profilePath copies them as they are and
// percent-escapes every other byte.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void list(const std::string& cfgPath) {
  AccountSession a = cloudSessionFor(cfgPath);
  auto profiles = listProfiles(a);
  if (!profiles) die("%v", profiles.error());
  if (profiles->empty()) std::cout << T("Chưa có hồ sơ nào. Tạo bằng: zentu profile push <tên>") << "\n";
  for (const auto& p : *profiles) {
    std::string names;
    for (const auto& [name, t] : p.tunnels)  // std::map: ascending
      names += (names.empty() ? "" : ", ") + tui::clean(name);
    std::cout << Sprintf("%-20s %s\n", tui::clean(p.name), names);
  }
}

void push(const std::string& cfgPath, const std::vector<std::string>& operands) {
  if (operands.empty()) dieText(T("dùng: zentu profile push <tên> [tunnel...]"));
  const std::string& name = operands[0];
  auto cfg = readConfig(cfgPath);
  if (!cfg) die("%v", cfg.error());
  // With no tunnel names given, every config tunnel is chosen. Names that are not in the config
  // are skipped without a message, and if nothing matches the command dies below.
  std::vector<std::string> wanted(operands.begin() + 1, operands.end());
  std::map<std::string, client::TunnelSpec> chosen;
  for (const auto& [tname, t] : cfg->Tunnels)
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), tname) != wanted.end()) chosen[tname] = t;
  if (chosen.empty()) dieText(T("không có tunnel nào trong config để đẩy lên (khai báo mục 'tunnels:')"));
  auto path = profilePath(name);
  if (!path) die("%v", path.error());

  // The session is opened only after the local checks, so an empty selection or a bad name fails
  // without any network request.
  AccountSession a = cloudSessionFor(cfgPath);
  const std::string body = profileBody(chosen);
  if (auto st = profileCall(*a.session, a.ctx, "PUT", *path, &body, nullptr); !st) die("%v", st.error());
  std::cout << T("Đã đẩy hồ sơ %q (%d tunnel). Lưu ý: mật khẩu Basic Auth không được đồng bộ.\n", name, chosen.size());
}

void pull(const std::string& cfgPath, const std::vector<std::string>& operands) {
  if (operands.size() != 1) dieText(T("dùng: zentu profile pull <tên>"));
  const std::string& name = operands[0];
  auto tunnels = fetchProfile(cfgPath, name);
  if (!tunnels) die("%v", tunnels.error());
  // updateConfig passes the stored config as it is at write time. Pulled tunnels replace local
  // entries of the same name, and other entries stay.
  updateConfig(cfgPath, [&](client::Config& stored) {
    for (const auto& [tname, t] : *tunnels) {
      client::TunnelSpec& entry = stored.Tunnels[tname] = t;
      entry.Name.clear();  // the key names the declaration; the entry never stores it
    }
    return Status{};
  });
  std::cout << T("Đã kéo hồ sơ %q vào %s (%d tunnel).\n", name, cfgPath, tunnels->size());
}

void remove(const std::string& cfgPath, const std::vector<std::string>& operands) {
  if (operands.size() != 1) dieText(T("dùng: zentu profile rm <tên>"));
  const std::string& name = operands[0];
  auto path = profilePath(name);
  if (!path) die("%v", path.error());
  AccountSession a = cloudSessionFor(cfgPath);
  if (auto st = profileCall(*a.session, a.ctx, "DELETE", *path, nullptr, nullptr); !st) die("%v", st.error());
  std::cout << T("Đã xóa hồ sơ") << " " << name << "\n";
}

}  // namespace

Status profileCall(client::CloudSession& session, const net::Context& ctx, std::string_view method,
                   std::string_view path, const std::string* body, nlohmann::json* out) {
  // Every request fetches its own access token from the session, and a failure there is returned
  // before any API request is made.
  auto token = session.Access(ctx);
  if (!token) return token.error();
  return session.cloud.CallText(ctx, method, path, *token, body, out);
}

std::string profileBody(const std::map<std::string, client::TunnelSpec>& tunnels) {
  // The map starts as an explicit object, so an empty selection still encodes as {"tunnels":{}}
  // rather than null.
  ordered map = ordered::object();
  for (const auto& [name, t] : tunnels) map[name] = tunnelJSON(t);
  return JSONText(ordered{{"tunnels", map}});
}

Result<std::string> profilePath(const std::string& name) {
  // Empty, "." and ".." would otherwise resolve to the collection itself or to its parent.
  if (name.empty() || name == "." || name == "..") return Error(i18n::T("tên hồ sơ không hợp lệ: %q", name));
  static const char* hex = "0123456789ABCDEF";
  std::string out = std::string(kProfiles) + "/";
  // Each byte is escaped as two upper-case hex digits. For example, "my app" gives
  // /api/v1/profiles/my%20app, a '/' becomes %2F and each byte of a multi-byte UTF-8 character is
  // escaped separately.
  for (unsigned char c : name) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::map<std::string, client::TunnelSpec>> fetchProfile(const std::string& configPath, const std::string& name) {
  AccountSession a = cloudSessionFor(configPath);
  auto profiles = listProfiles(a);
  if (!profiles) return profiles.error();
  for (auto& p : *profiles)
    if (p.name == name) return std::move(p.tunnels);
  return Error(i18n::T("không có hồ sơ %q trên tài khoản (xem: zentu profile list)", name));
}

void cmdProfile(const std::vector<std::string>& args) {
  if (args.empty()) dieText(T("dùng: zentu profile list|push <tên> [tunnel...]|pull <tên>|rm <tên>"));
  const std::string sub = args[0];
  // Flags may appear anywhere after the sub-command word. Whatever is left becomes the operands
  // that push, pull and rm check.
  Invocation inv = parseCommand(*FindCommand("profile"), std::span(args).subspan(1));
  const std::string cfgPath = inv.values.str("config");
  if (sub == "list") return list(cfgPath);
  if (sub == "push") return push(cfgPath, inv.positionals);
  if (sub == "pull") return pull(cfgPath, inv.positionals);
  if (sub == "rm") return remove(cfgPath, inv.positionals);
  die(T("lệnh profile không hợp lệ: %s"), sub);
}

}  // namespace zentu::cli
