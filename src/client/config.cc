/*
 * Locates the user's config and state directories, decodes the YAML config into a Config and
 * writes it back. Decoding runs section readers that record each key's dotted path and pass
 * unrecognized keys to the reader. Complete then fills tunnel names, environment overrides and log
 * defaults. Encoding leaves out most unset values. Loading treats a missing file as empty.
 * UpdateConfig holds a lock file across load, change and save, and loads without environment
 * overrides so they are never written into the file.
 */
#include "client/config.h"

#include <tuple>

#include "base/env.h"
#include "base/file_lock.h"
#include "base/format.h"
#include "base/fs.h"
#include "client/yaml_reader.h"
#include "client/yaml_writer.h"

namespace zentu::client {
namespace {

// A config file is a few kilobytes; the cap keeps a wrong path from loading a huge file.
constexpr size_t kMaxConfigBytes = 4 << 20;

// When the home directory is unknown the result is empty, and the paths built from it become
// relative.
std::string HomeOrEmpty() { return HomeDir().value_or(""); }

// One level of the directory rules: the override, else the XDG variable plus "zentu", else
// the path under home (relative when home is unknown).
std::string UserDir(const char* override, const char* xdg, std::initializer_list<std::string_view> underHome) {
  // The override is used as given, without appending "zentu". Example: with ZENTU_CONFIG_DIR unset
  // and XDG_CONFIG_HOME=/x the result is /x/zentu; with both unset and home /h it is
  // /h/.config/zentu.
  std::string dir = Getenv(override);
  if (!dir.empty()) return dir;
  std::string base = Getenv(xdg);
  if (!base.empty()) return JoinPath({base, "zentu"});
  std::string home = HomeOrEmpty();
  std::string out = home;
  for (std::string_view part : underHome) out = JoinPath({out, part});
  return out;
}

// ---- decoding -----------------------------------------------------------------------------

void ReadRemote(YamlReader& r, const YAML::Node& node, const std::string& field, Remote* out) {
  // Each key is read under its dotted path, e.g. remotes.home.server, so errors and unknown keys
  // name the exact place.
  r.Mapping(node, field, [&](const std::string& key, const YAML::Node& v) {
    std::string f = field + "." + key;
    if (key == "type") r.String(v, f, &out->Type);
    else if (key == "server") r.String(v, f, &out->Server);
    else if (key == "api") r.String(v, f, &out->API);
    else if (key == "api_pins") r.StringList(v, f, &out->APIPins);
    else if (key == "node") r.String(v, f, &out->Node);
    else if (key == "fingerprint") r.String(v, f, &out->Fingerprint);
    else if (key == "insecure") r.Bool(v, f, &out->Insecure);
    else r.Unknown(f);
  });
}

void ReadTunnel(YamlReader& r, const YAML::Node& node, const std::string& field, TunnelSpec* out) {
  // The file keys "auth" and "allow_ip" fill BasicAuth and AllowIPs.
  r.Mapping(node, field, [&](const std::string& key, const YAML::Node& v) {
    std::string f = field + "." + key;
    if (key == "remote") r.String(v, f, &out->Remote);
    else if (key == "proto") r.String(v, f, &out->Proto);
    else if (key == "addr") r.String(v, f, &out->Addr);
    else if (key == "subdomain") r.String(v, f, &out->Subdomain);
    else if (key == "url") r.String(v, f, &out->URL);
    else if (key == "remote_port") r.Int(v, f, &out->RemotePort);
    else if (key == "host_header") r.String(v, f, &out->HostHeader);
    else if (key == "tls_passthrough") r.Bool(v, f, &out->TLSPassthrough);
    else if (key == "auth") r.String(v, f, &out->BasicAuth);
    else if (key == "allow_ip") r.StringList(v, f, &out->AllowIPs);
    else if (key == "ip_policy") r.String(v, f, &out->IPPolicy);
    else if (key == "ttl") r.String(v, f, &out->TTL);
    else if (key == "custom_domain") r.String(v, f, &out->CustomDomain);
    else if (key == "global") r.Bool(v, f, &out->Global);
    else r.Unknown(f);
  });
}

void ReadLog(YamlReader& r, const YAML::Node& node, LogSettings* out) {
  r.Mapping(node, "log", [&](const std::string& key, const YAML::Node& v) {
    std::string f = "log." + key;
    if (key == "file") r.String(v, f, &out->File);
    else if (key == "level") r.String(v, f, &out->Level);
    else if (key == "format") r.String(v, f, &out->Format);
    else if (key == "max_size_mb") r.Int(v, f, &out->MaxSizeMB);
    else if (key == "max_files") r.Int(v, f, &out->MaxFiles);
    else if (key == "max_age_days") r.Int(v, f, &out->MaxAgeDays);
    else if (key == "compress") r.Bool(v, f, &out->Compress);
    else if (key == "stderr") r.Bool(v, f, &out->Stderr);
    else if (key == "requests") r.OptionalBool(v, f, &out->Requests);
    else if (key == "mask_query_keys") r.StringList(v, f, &out->MaskQueryKeys);
    else r.Unknown(f);
  });
}

// Named maps create their entry with operator[] before reading it, so a remote or tunnel listed
// with an empty body still appears with empty fields.
Status ReadConfig(const YAML::Node& root, Config* out, std::vector<std::string>* unknownKeys) {
  YamlReader r;
  r.Mapping(root, "", [&](const std::string& key, const YAML::Node& v) {
    if (key == "default_remote") {
      r.String(v, key, &out->DefaultRemote);
    } else if (key == "remotes") {
      r.Mapping(v, key, [&](const std::string& name, const YAML::Node& entry) {
        ReadRemote(r, entry, "remotes." + name, &out->Remotes[name]);
      });
    } else if (key == "ui") {
      r.String(v, key, &out->UI);
    } else if (key == "telemetry") {
      r.String(v, key, &out->Telemetry);
    } else if (key == "log") {
      ReadLog(r, v, &out->Log);
    } else if (key == "security") {
      // forward_local_only is the only key known under security.
      r.Mapping(v, key, [&](const std::string& k, const YAML::Node& sv) {
        if (k == "forward_local_only") r.OptionalBool(sv, "security." + k, &out->Security.ForwardLocalOnly);
        else r.Unknown("security." + k);
      });
    } else if (key == "inspect") {
      r.String(v, key, &out->Inspect);
    } else if (key == "inspect_body_limit") {
      r.Int(v, key, &out->InspectBodyLimit);
    } else if (key == "inspect_requests") {
      r.Int(v, key, &out->InspectRequests);
    } else if (key == "inspect_reveal") {
      r.Bool(v, key, &out->InspectReveal);
    } else if (key == "tunnels") {
      r.Mapping(v, key, [&](const std::string& name, const YAML::Node& entry) {
        ReadTunnel(r, entry, "tunnels." + name, &out->Tunnels[name]);
      });
    } else {
      r.Unknown(key);
    }
  });
  // A reader error fails the whole load. Unknown keys are handed back only when the caller asks
  // for them.
  if (!r.ok()) return r.error();
  if (unknownKeys) *unknownKeys = r.unknownKeys();
  return {};
}

// Environment overrides (unless the file is read as stored), then the log defaults; the same
// for every loaded file.
void Complete(Config* cfg, bool environment) {
  // A tunnel's name lives only as its map key, so it is copied into the record here.
  for (auto& [name, tunnel] : cfg->Tunnels) tunnel.Name = name;
  LogSettings& log = cfg->Log;
  // The default log file is set before the environment step, so ZENTU_LOG_FILE wins over both the
  // file and the default.
  if (log.File.empty()) log.File = DefaultLogFile();
  // When environment is false, as in UpdateConfig, the environment values stay out of the Config
  // and so are never saved.
  if (environment) {
    if (std::string v = Getenv("ZENTU_UI"); !v.empty()) cfg->UI = v;
    if (std::string v = Getenv("ZENTU_INSPECT"); !v.empty()) cfg->Inspect = v;
    if (std::string v = Getenv("ZENTU_LOG_FILE"); !v.empty()) log.File = v;
    if (std::string v = Getenv("ZENTU_LOG_LEVEL"); !v.empty()) log.Level = v;
    if (std::string v = Getenv("ZENTU_LOG_FORMAT"); !v.empty()) log.Format = v;
  }
  log.Defaults();
  // An empty mask list, whether absent or given as empty, is replaced by the built-in keys.
  if (log.MaskQueryKeys.empty()) log.MaskQueryKeys = kDefaultMaskQueryKeys;
}

// ---- encoding -----------------------------------------------------------------------------

void StringIfSet(YamlWriter& w, std::string_view key, const std::string& v) {
  // Empty strings are left out of the file.
  if (!v.empty()) w.String(key, v);
}

void ListIfSet(YamlWriter& w, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) w.List(key, v);
}

void WriteRemote(YamlWriter& w, const Remote& r) {
  StringIfSet(w, "type", r.Type);
  StringIfSet(w, "server", r.Server);
  StringIfSet(w, "api", r.API);
  ListIfSet(w, "api_pins", r.APIPins);
  StringIfSet(w, "node", r.Node);
  StringIfSet(w, "fingerprint", r.Fingerprint);
  // Insecure is written only when true.
  if (r.Insecure) w.Bool("insecure", true);
}

void WriteTunnel(YamlWriter& w, const TunnelSpec& t) {
  StringIfSet(w, "remote", t.Remote);
  // proto and addr are always written, even when empty.
  w.String("proto", t.Proto);
  w.String("addr", t.Addr);
  StringIfSet(w, "subdomain", t.Subdomain);
  StringIfSet(w, "url", t.URL);
  if (t.RemotePort != 0) w.Int("remote_port", t.RemotePort);
  StringIfSet(w, "host_header", t.HostHeader);
  if (t.TLSPassthrough) w.Bool("tls_passthrough", true);
  StringIfSet(w, "auth", t.BasicAuth);
  ListIfSet(w, "allow_ip", t.AllowIPs);
  StringIfSet(w, "ip_policy", t.IPPolicy);
  StringIfSet(w, "ttl", t.TTL);
  StringIfSet(w, "custom_domain", t.CustomDomain);
  if (t.Global) w.Bool("global", true);
}

void WriteLog(YamlWriter& w, const LogSettings& log) {
  // Every log field except requests and mask_query_keys is written, whether set or not.
  w.String("file", log.File);
  w.String("level", log.Level);
  w.String("format", log.Format);
  w.Int("max_size_mb", log.MaxSizeMB);
  w.Int("max_files", log.MaxFiles);
  w.Int("max_age_days", log.MaxAgeDays);
  w.Bool("compress", log.Compress);
  w.Bool("stderr", log.Stderr);
  // requests is written only when set, so an unset value stays unset after a round trip.
  if (log.Requests) w.Bool("requests", *log.Requests);
  ListIfSet(w, "mask_query_keys", log.MaskQueryKeys);
}

template <class T, class Fn>
void WriteNamed(YamlWriter& w, std::string_view key, const std::map<std::string, T>& entries, Fn writeEntry) {
  // An empty map writes nothing, not even its key.
  if (entries.empty()) return;
  w.Begin(key);
  for (const auto& [name, entry] : entries) {  // std::map: sorted by name
    w.Begin(name);
    writeEntry(w, entry);
    w.End();
  }
  w.End();
}

std::string Encode(const Config& cfg) {
  YamlWriter w;
  StringIfSet(w, "default_remote", cfg.DefaultRemote);
  WriteNamed(w, "remotes", cfg.Remotes, WriteRemote);
  StringIfSet(w, "ui", cfg.UI);
  StringIfSet(w, "telemetry", cfg.Telemetry);
  // The log and security sections are always opened; security stays an empty mapping when
  // forward_local_only is unset.
  w.Begin("log");
  WriteLog(w, cfg.Log);
  w.End();
  w.Begin("security");
  if (cfg.Security.ForwardLocalOnly) w.Bool("forward_local_only", *cfg.Security.ForwardLocalOnly);
  w.End();
  WriteNamed(w, "tunnels", cfg.Tunnels, WriteTunnel);
  StringIfSet(w, "inspect", cfg.Inspect);
  // 0 counts as unset for both inspect limits, so an explicit 0 is not saved.
  if (cfg.InspectBodyLimit != 0) w.Int("inspect_body_limit", cfg.InspectBodyLimit);
  if (cfg.InspectRequests != 0) w.Int("inspect_requests", cfg.InspectRequests);
  if (cfg.InspectReveal) w.Bool("inspect_reveal", true);
  return w.text();
}

}  // namespace


// Two settings are equal only when every listed field matches, the optional requests value
// included.
bool operator==(const LogSettings& a, const LogSettings& b) {
  auto fields = [](const LogSettings& l) {
    return std::tie(l.File, l.Level, l.Format, l.MaxSizeMB, l.MaxFiles, l.MaxAgeDays, l.Compress,
                    l.Stderr, l.Requests, l.MaskQueryKeys);
  };
  return fields(a) == fields(b);
}

// The config directory, following the override, XDG and home rules of UserDir.
std::string ConfigDir() { return UserDir("ZENTU_CONFIG_DIR", "XDG_CONFIG_HOME", {".config", "zentu"}); }

// The state directory, which holds the default log file.
std::string StateDir() { return UserDir("ZENTU_STATE_DIR", "XDG_STATE_HOME", {".local", "state", "zentu"}); }

std::string ConfigPath() { return JoinPath({ConfigDir(), "config.yml"}); }

std::string DefaultLogFile() { return JoinPath({StateDir(), "logs", "zentu.log"}); }

// Empty text gives a Config that Complete fills with defaults. Every error is prefixed with the
// path.
Result<Config> ParseConfig(std::string_view text, const std::string& path, const LoadOptions& opts) {
  Config cfg;
  // yaml-cpp reports problems by throwing; none of that may leave this function.
  try {
    Result<YAML::Node> root = ParseYaml(text);
    if (!root) return Errorf("%s: %w", path, root.error());
    if (Status s = ReadConfig(*root, &cfg, opts.unknownKeys); !s) return Errorf("%s: %w", path, s.error());
  } catch (const std::exception& e) {
    return Errorf("%s: %w", path, Error(std::string("yaml: ") + e.what()));
  } catch (...) {
    return Errorf("%s: %w", path, Error("yaml: cannot decode the document"));
  }
  Complete(&cfg, opts.environment);
  return cfg;
}

Result<Config> LoadConfig(const std::string& path, const LoadOptions& opts) {
  Result<std::string> text = ReadFile(path, kMaxConfigBytes);
  if (!text) {
    // A missing file parses as empty text, so a first run gets a fully defaulted Config instead of
    // an error.
    if (IsNotExist(text.error())) return ParseConfig("", path, opts);
    return text.error();
  }
  return ParseConfig(*text, path, opts);
}

// The directory is created first because the lock file lives beside the config. The lock object
// lives until return, so it spans the load, the change and the save.
Result<Config> UpdateConfig(const std::string& path, const std::function<Status(Config&)>& change) {
  if (Status s = MkdirAll(DirName(path), 0700); !s) return s.error();
  FileLock lock(path + ".lock");
  Result<Config> cfg = LoadConfig(path, {.environment = false});
  if (!cfg) return cfg;
  // If change fails, the error is returned before Save and the file is left as it was.
  if (Status s = change(*cfg); !s) return s.error();
  if (Status s = cfg->Save(path); !s) return s.error();
  return cfg;
}

// The default log path is cleared in a copy, so the caller's Config keeps it and the saved file
// does not fix a path derived from the current home or environment.
Status Config::Save(const std::string& path) const {
  if (Status s = MkdirAll(DirName(path), 0700); !s) return s;
  Config copy = *this;
  if (copy.Log.File == DefaultLogFile()) copy.Log.File.clear();
  return WriteFileAtomic(path, Encode(copy), 0600, ModePolicy::KeepExisting);
}

}  // namespace zentu::client
