/*
 * Parses the YAML server configuration into a ServerConfig that starts from the defaults of its
 * fields plus the two set in ParseServerConfig. The Reader helpers share one rule: an absent node
 * leaves the current value in place, a present one is checked and stored, and the first failure is
 * kept in err with its dotted key path and turned into an Error. read walks the sections by key,
 * in an order that matters where a later check depends on an earlier section. yaml-cpp exceptions
 * are caught at the top and returned as errors, and LoadServerConfig prefixes the file path to
 * parse errors.
 */
#include "server_config.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <set>

#include "base/fs.h"
#include "base/host_port.h"
#include "base/time_text.h"
#include "server/names.h"

namespace zentu::serverd {

namespace {

// Files larger than 1 MiB are not read.
constexpr size_t kMaxConfigBytes = 1 << 20;

// Reading stops at the first problem; `fail` records it with the key's path.
struct Reader {
  // Only the first message is kept; later calls leave it as is, so the reported key is the one
  // that stopped reading.
  std::string err;
  // Always returns false so a check can end with `return fail(...)`.
  bool fail(const std::string& key, const std::string& msg) {
    if (err.empty()) err = key + ": " + msg;
    return false;
  }

  // `known` is a set of allowed keys; a key outside it is reported with its full path, e.g.
  // "listen.htps: unknown key".
  bool keys(const YAML::Node& map, const std::string& where, std::set<std::string> known) {
    if (map.IsNull()) return true;  // a section with every line commented out
    // A scalar or list where a section is expected is refused before its keys are looked at.
    if (!map.IsMap()) return fail(where.empty() ? "(top level)" : where, "must be a mapping");
    for (const auto& kv : map) {
      std::string k = kv.first.Scalar();
      // At the top level the path is just the key, else it is joined to the section with a dot.
      if (!known.count(k)) return fail(where.empty() ? k : where + "." + k, "unknown key");
    }
    return true;
  }

  // Absent key: returns true and leaves *out unchanged, which is how every default survives.
  bool str(const YAML::Node& n, const std::string& key, std::string* out) {
    if (!n) return true;
    if (!n.IsScalar()) return fail(key, "must be a text");
    *out = n.Scalar();
    return true;
  }

  // When the key is absent, the value already in *out (the field's default) is still checked, so a
  // default must itself pass.
  bool addr(const YAML::Node& n, const std::string& key, std::string* out, bool mayBeOff) {
    if (!str(n, key, out)) return false;
    // "off" is accepted only where the caller allows it and is stored as that text.
    if (mayBeOff && *out == "off") return true;
    auto hp = SplitHostPort(*out);
    if (!hp) return fail(key, "must be host:port, e.g. 0.0.0.0:443" + std::string(mayBeOff ? ", or off" : ""));
    int port = -1;
    // The whole port text must be digits: "443x", "" and "-1" fail, and 0 to 65535 pass, so port 0
    // is accepted here.
    auto [p, ec] = std::from_chars(hp->second.data(), hp->second.data() + hp->second.size(), port);
    if (ec != std::errc() || p != hp->second.data() + hp->second.size() || port < 0 || port > 65535)
      return fail(key, "invalid port in " + *out);
    return true;
  }

  // Accepts only plain decimal digits covering the whole text, with 0 to max inclusive, e.g. "16"
  // passes, while "+5", "1e3", "-1" or max+1 fail.
  bool count(const YAML::Node& n, const std::string& key, long long max, long long* out) {
    if (!n) return true;
    long long v = -1;
    if (!n.IsScalar()) return fail(key, "must be a whole number");
    const std::string& t = n.Scalar();
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || v < 0 || v > max)
      return fail(key, "must be a whole number from 0 to " + std::to_string(max));
    *out = v;
    return true;
  }

  template <class T>
  bool number(const YAML::Node& n, const std::string& key, long long max, T* out) {
    // The current value seeds v, so an absent key writes the same value back unchanged.
    long long v = static_cast<long long>(*out);
    if (!count(n, key, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }

  bool seconds(const YAML::Node& n, const std::string& key, std::chrono::seconds* out) {
    if (!n) return true;
    if (!n.IsScalar()) return fail(key, "must be a duration such as 30s or 10m");
    // Negative durations are refused, and the value is converted with duration_cast, which
    // truncates, so any part below one second is dropped.
    auto d = ParseDuration(n.Scalar());
    if (!d || d->count() < 0) return fail(key, "must be a duration such as 30s or 10m");
    *out = std::chrono::duration_cast<std::chrono::seconds>(*d);
    return true;
  }

  bool flag(const YAML::Node& n, const std::string& key, bool* out) {
    if (!n) return true;
    // Only the exact texts "true" and "false" pass; "yes", "True" or "1" are refused.
    if (!n.IsScalar() || (n.Scalar() != "true" && n.Scalar() != "false")) return fail(key, "must be true or false");
    *out = n.Scalar() == "true";
    return true;
  }

  bool list(const YAML::Node& n, const std::string& key, std::vector<std::string>* out) {
    if (!n) return true;
    if (!n.IsSequence()) return fail(key, "must be a list");
    // A given list replaces the previous one instead of adding to it, so a client listing
    // subdomains does not keep the defaults' entries.
    out->clear();
    for (size_t i = 0; i < n.size(); ++i) {
      // The error path names the position, e.g. "defaults.subdomains[2]".
      if (!n[i].IsScalar()) return fail(key + "[" + std::to_string(i) + "]", "must be a text");
      out->push_back(n[i].Scalar());
    }
    return true;
  }

  // Fills a policy on top of whatever *p already holds, which is how client entries inherit from
  // the defaults.
  bool policy(const YAML::Node& n, const std::string& where, server::ClientPolicy* p) {
    if (!keys(n, where, {"max_tunnels", "max_visitors", "subdomains", "domains", "redirect_https"})) return false;
    if (!number(n["max_tunnels"], where + ".max_tunnels", 100000, &p->MaxTunnels)) return false;
    if (!number(n["max_visitors"], where + ".max_visitors", 10000000, &p->MaxVisitors)) return false;
    if (!list(n["subdomains"], where + ".subdomains", &p->Subdomains)) return false;
    // "*" is let through as it is; every other entry must pass ValidSubdomain.
    for (size_t i = 0; i < p->Subdomains.size(); ++i)
      if (p->Subdomains[i] != "*" && !server::ValidSubdomain(p->Subdomains[i]))
        return fail(where + ".subdomains[" + std::to_string(i) + "]", "not a DNS label: " + p->Subdomains[i]);
    if (!list(n["domains"], where + ".domains", &p->Domains)) return false;
    for (size_t i = 0; i < p->Domains.size(); ++i)
      if (!server::ValidHostName(p->Domains[i]))
        return fail(where + ".domains[" + std::to_string(i) + "]", "not a host name: " + p->Domains[i]);
    return flag(n["redirect_https"], where + ".redirect_https", &p->RedirectHTTPS);
  }
};

// Returns false at the first problem, with the message left in r.err; fields read before the
// failure stay written in c.
bool read(Reader& r, const YAML::Node& root, ServerConfig& c) {
  if (!r.keys(root, "",
              {"domain", "listen", "tls", "state_dir", "tokens_file", "access_log", "mask_query", "limits",
               "drain_timeout", "defaults", "clients", "names_per_client"}))
    return false;
  // The only required key; everything else may be left out.
  if (!root["domain"]) return r.fail("domain", "is required (tunnels become <name>.<domain>)");
  if (!r.str(root["domain"], "domain", &c.Domain)) return false;
  if (!server::ValidHostName(c.Domain)) return r.fail("domain", "not a host name: " + c.Domain);

  // The listen section is read before tls because the HTTPS certificate check further down needs
  // the final HTTPSAddr.
  if (const auto l = root["listen"]) {
    if (!r.keys(l, "listen", {"control", "http", "https", "admin", "tcp_ports", "tcp_host"})) return false;
    if (!r.addr(l["control"], "listen.control", &c.ControlAddr, false)) return false;
    if (!r.addr(l["http"], "listen.http", &c.HTTPAddr, false)) return false;
    if (!r.addr(l["https"], "listen.https", &c.HTTPSAddr, true)) return false;
    if (!r.addr(l["admin"], "listen.admin", &c.AdminAddr, true)) return false;
    if (!r.str(l["tcp_host"], "listen.tcp_host", &c.TCPBindHost)) return false;
    std::string ports;
    if (!r.str(l["tcp_ports"], "listen.tcp_ports", &ports)) return false;
    // "off" sets both bounds to -1; an absent key keeps the default range 10000-10999.
    if (ports == "off") {
      c.TCPPortMin = c.TCPPortMax = -1;
    } else if (!ports.empty()) {
      // The range splits at the first dash, e.g. "10000-10999" has its dash at index 5, giving lo
      // 10000 and hi 10999.
      size_t dash = ports.find('-');
      int lo = -1, hi = -1;
      bool ok = dash != std::string::npos;
      if (ok) {
        auto a = std::from_chars(ports.data(), ports.data() + dash, lo);
        auto b = std::from_chars(ports.data() + dash + 1, ports.data() + ports.size(), hi);
        // Both halves must be fully numeric, with 1 <= lo <= hi <= 65535, so "0-10", "5-3" and a
        // single "443" are refused.
        ok = a.ec == std::errc() && a.ptr == ports.data() + dash && b.ec == std::errc() &&
             b.ptr == ports.data() + ports.size() && lo >= 1 && hi <= 65535 && lo <= hi;
      }
      if (!ok) return r.fail("listen.tcp_ports", "must be a range such as 10000-10999, or off");
      c.TCPPortMin = lo;
      c.TCPPortMax = hi;
    }
  }
  if (const auto t = root["tls"]) {
    if (!r.keys(t, "tls", {"control_cert", "control_key", "public_cert", "public_key"})) return false;
    if (!r.str(t["control_cert"], "tls.control_cert", &c.ControlCert) ||
        !r.str(t["control_key"], "tls.control_key", &c.ControlKey) ||
        !r.str(t["public_cert"], "tls.public_cert", &c.PublicCert) ||
        !r.str(t["public_key"], "tls.public_key", &c.PublicKey))
      return false;
    // A certificate without its key, or the reverse, is refused; leaving both out is allowed.
    if (c.ControlCert.empty() != c.ControlKey.empty())
      return r.fail(c.ControlCert.empty() ? "tls.control_cert" : "tls.control_key",
                    "give both control_cert and control_key");
    if (c.PublicCert.empty() != c.PublicKey.empty())
      return r.fail(c.PublicCert.empty() ? "tls.public_cert" : "tls.public_key",
                    "give both public_cert and public_key");
  }
  // This sits outside the tls block, so it also fires when the file has no tls section but turns
  // HTTPS on.
  if (c.HTTPSAddr != "off" && c.PublicCert.empty())
    return r.fail("tls.public_cert",
                  "is required when listen.https is on (the wildcard certificate of *." + c.Domain + ")");
  if (!r.str(root["state_dir"], "state_dir", &c.StateDir) ||
      !r.str(root["tokens_file"], "tokens_file", &c.TokensFile) ||
      !r.str(root["access_log"], "access_log", &c.AccessLog) || !r.list(root["mask_query"], "mask_query", &c.MaskQuery))
    return false;
  // These fail only when a key is given as an empty text, since the fields start non-empty.
  if (c.StateDir.empty()) return r.fail("state_dir", "must not be empty");
  if (c.TokensFile.empty()) return r.fail("tokens_file", "must not be empty");
  // An empty access_log text is refused.
  if (c.AccessLog.empty()) return r.fail("access_log", "must be stdout, off or a file path");

  if (const auto l = root["limits"]) {
    // Values absent from limits keep those already in c.Limit, including the idle timeout set by
    // ParseServerConfig.
    if (!r.keys(l, "limits",
                {"header_timeout", "idle_timeout", "max_header_bytes", "max_visitors_per_tunnel", "max_visitors"}))
      return false;
    if (!r.seconds(l["header_timeout"], "limits.header_timeout", &c.Limit.HeaderTimeout) ||
        !r.seconds(l["idle_timeout"], "limits.idle_timeout", &c.Limit.IdleTimeout) ||
        !r.number(l["max_header_bytes"], "limits.max_header_bytes", 1 << 20, &c.Limit.MaxHeaderBytes) ||
        !r.number(l["max_visitors_per_tunnel"], "limits.max_visitors_per_tunnel", 10000000,
                  &c.Limit.MaxVisitorsPerTunnel) ||
        !r.number(l["max_visitors"], "limits.max_visitors", 10000000, &c.Limit.MaxVisitors))
      return false;
    // The two lower bounds are checked only when a limits section exists, so the server::Limits
    // defaults are not passed through them.
    if (c.Limit.HeaderTimeout.count() == 0) return r.fail("limits.header_timeout", "must be longer than 0s");
    if (c.Limit.MaxHeaderBytes < 1024) return r.fail("limits.max_header_bytes", "must be at least 1024");
  }
  if (!r.seconds(root["drain_timeout"], "drain_timeout", &c.DrainTimeout)) return false;
  if (!r.number(root["names_per_client"], "names_per_client", 100000, &c.NamesPerClient)) return false;
  // Defaults must be complete before clients are read, since each client starts as a copy of them.
  if (const auto d = root["defaults"])
    if (!r.policy(d, "defaults", &c.Defaults)) return false;
  if (const auto cl = root["clients"]) {
    // An empty clients key (null) is allowed and adds no entries.
    if (!cl.IsMap() && !cl.IsNull()) return r.fail("clients", "must be a mapping of client names");
    for (const auto& kv : cl) {
      std::string name = kv.first.Scalar();
      // A client entry overrides only the keys it gives; a client with no keys at all gets the
      // defaults unchanged.
      server::ClientPolicy p = c.Defaults;
      if (!kv.second.IsNull() && !r.policy(kv.second, "clients." + name, &p)) return false;
      // The name comes from the mapping key and is set after policy so the entry always carries
      // it.
      p.Name = name;
      c.Clients[name] = p;
    }
  }
  return true;
}

}  // namespace

// Returns a copy, never a reference into the map, with Name set to the asked name even when the
// defaults are used.
server::ClientPolicy ServerConfig::PolicyOf(const std::string& name) const {
  auto it = Clients.find(name);
  server::ClientPolicy p = it != Clients.end() ? it->second : Defaults;
  p.Name = name;
  return p;
}

Result<ServerConfig> ParseServerConfig(const std::string& text) {
  ServerConfig c;
  // These two defaults are set before reading so the file can override them.
  c.Limit.IdleTimeout = std::chrono::minutes(10);
  c.Defaults.MaxTunnels = 16;
  Reader r;
  // yaml-cpp reports problems by throwing; none of that may leave this function.
  try {
    // Only YAML::Exception is caught; an empty text loads as a null node, which the required
    // domain check then refuses.
    YAML::Node root = YAML::Load(text);
    if (!read(r, root, c)) return Error(r.err);
  } catch (const YAML::Exception& e) {
    return Error("yaml: " + std::string(e.what()));
  }
  return c;
}

Result<ServerConfig> LoadServerConfig(const std::string& path) {
  // Read errors are returned as ReadFile gives them; only parse errors get the path added here.
  auto text = ReadFile(path, kMaxConfigBytes);
  if (!text) return text.error();
  auto c = ParseServerConfig(*text);
  if (!c) return Error(path + ": " + c.error().text());
  return c;
}

}  // namespace zentu::serverd
