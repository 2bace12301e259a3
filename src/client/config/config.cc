/*
 * Decodes and encodes the YAML config by walking, for each record type, the key table that
 * KeysOf<R>() returns. Each ConfigKey pairs a file key with a member pointer held in a variant and
 * a write policy. The member's type picks the ReadValue, IsSet or WriteValue overload, and maps
 * and sections recurse into ReadRecord and WriteRecord. Around this sit the directory rules,
 * loading that treats a missing file as empty, environment overrides with log defaults, and a
 * locked load–change–save update that never writes environment values back.
 */
#include "client/config/config.h"

#include <tuple>

#include "base/env.h"
#include "base/file_lock.h"
#include "base/format.h"
#include "base/fs.h"
#include "client/config/config_keys.h"
#include "client/config/yaml_reader.h"
#include "client/config/yaml_writer.h"

namespace zentu::client {
namespace {

// A config file is a few kilobytes; the cap keeps a wrong path from loading a huge file.
constexpr size_t kMaxConfigBytes = 4 << 20;

// When the home directory is unknown the result is empty, and the paths under home become
// relative.
std::string HomeOrEmpty() { return HomeDir().value_or(""); }

// One level of the directory rules: the override, else the XDG variable plus "zentu", else
// the path under home (relative when home is unknown).
std::string UserDir(const char* override, const char* xdg, std::initializer_list<std::string_view> underHome) {
  // The override is taken as given. Example: XDG_STATE_HOME=/s gives /s/zentu; with no variables
  // and home /h the result is /h/.local/state/zentu.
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

template <class R>
void ReadRecord(YamlReader& r, const YAML::Node& node, const std::string& field, R* out);

// The overload is chosen by the member's type; these non-template versions win over the generic
// section template.
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, std::string* out) { r.String(v, f, out); }
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, int* out) { r.Int(v, f, out); }
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, bool* out) { r.Bool(v, f, out); }
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, std::optional<bool>* out) {
  r.OptionalBool(v, f, out);
}
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, std::vector<std::string>* out) {
  r.StringList(v, f, out);
}
// Named entries (remotes, tunnels): a mapping of names to records.
template <class T>
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, std::map<std::string, T>* out) {
  // Each entry is created with operator[] before it is read, so a name with an empty body still
  // yields a record.
  r.Mapping(v, f, [&](const std::string& name, const YAML::Node& entry) { ReadRecord(r, entry, f + "." + name, &(*out)[name]); });
}
// A section (log, security).
template <class T>
void ReadValue(YamlReader& r, const YAML::Node& v, const std::string& f, T* out) {
  // This is the least specialized overload, so it is used only for record types that no other
  // ReadValue takes.
  ReadRecord(r, v, f, out);
}

// `field` is the record's dotted path, empty for the whole file.
template <class R>
void ReadRecord(YamlReader& r, const YAML::Node& node, const std::string& field, R* out) {
  r.Mapping(node, field, [&](const std::string& key, const YAML::Node& v) {
    // Keys at the top level have no prefix; nested ones are dotted, e.g. "log", then "log.level".
    const std::string f = field.empty() ? key : field + "." + key;
    // The table is searched in order and the first matching name wins.
    for (const ConfigKey<R>& k : KeysOf<R>()) {
      if (k.name != key) continue;
      // The member pointer yields the field, and the field's type selects the ReadValue overload.
      std::visit([&](auto member) { ReadValue(r, v, f, &(out->*member)); }, k.field);
      return;
    }
    r.Unknown(f);
  });
}

Status ReadConfig(const YAML::Node& root, Config* out, std::vector<std::string>* unknownKeys) {
  YamlReader r;
  // The whole file is the Config record, with an empty path.
  ReadRecord(r, root, "", out);
  if (!r.ok()) return r.error();
  if (unknownKeys) *unknownKeys = r.unknownKeys();
  return {};
}

// Environment overrides (unless the file is read as stored), then the log defaults; the same
// for every loaded file.
void Complete(Config* cfg, bool environment) {
  // A tunnel's name comes from its map key.
  for (auto& [name, tunnel] : cfg->Tunnels) tunnel.Name = name;
  LogSettings& log = cfg->Log;
  // The default is set before the environment step, so ZENTU_LOG_FILE takes precedence.
  if (log.File.empty()) log.File = DefaultLogFile();
  if (environment) {
    if (std::string v = Getenv("ZENTU_UI"); !v.empty()) cfg->UI = v;
    if (std::string v = Getenv("ZENTU_INSPECT"); !v.empty()) cfg->Inspect = v;
    if (std::string v = Getenv("ZENTU_LOG_FILE"); !v.empty()) log.File = v;
    if (std::string v = Getenv("ZENTU_LOG_LEVEL"); !v.empty()) log.Level = v;
    if (std::string v = Getenv("ZENTU_LOG_FORMAT"); !v.empty()) log.Format = v;
  }
  // Log defaults apply after the overrides; an empty mask list then gets the built-in keys.
  log.Defaults();
  if (log.MaskQueryKeys.empty()) log.MaskQueryKeys = kDefaultMaskQueryKeys;
}

// ---- encoding -----------------------------------------------------------------------------

template <class R>
void WriteRecord(YamlWriter& w, const R& rec);

// Empty, zero and false count as unset. Sections always count as set, so their key is written even
// when they hold nothing.
bool IsSet(const std::string& v) { return !v.empty(); }
bool IsSet(int v) { return v != 0; }
bool IsSet(bool v) { return v; }
bool IsSet(const std::optional<bool>& v) { return v.has_value(); }
bool IsSet(const std::vector<std::string>& v) { return !v.empty(); }
template <class T>
bool IsSet(const std::map<std::string, T>& v) {
  return !v.empty();
}
bool IsSet(const LogSettings&) { return true; }
bool IsSet(const SecuritySettings&) { return true; }

void WriteValue(YamlWriter& w, std::string_view key, const std::string& v) { w.String(key, v); }
void WriteValue(YamlWriter& w, std::string_view key, int v) { w.Int(key, v); }
void WriteValue(YamlWriter& w, std::string_view key, bool v) { w.Bool(key, v); }
void WriteValue(YamlWriter& w, std::string_view key, const std::optional<bool>& v) {
  // An unset optional writes nothing, even for a key marked Write::Always.
  if (v) w.Bool(key, *v);
}
void WriteValue(YamlWriter& w, std::string_view key, const std::vector<std::string>& v) { w.List(key, v); }
template <class T>
void WriteValue(YamlWriter& w, std::string_view key, const std::map<std::string, T>& entries) {
  // Maps are written sorted by entry name.
  w.Begin(key);
  for (const auto& [name, entry] : entries) {  // std::map: sorted by name
    w.Begin(name);
    WriteRecord(w, entry);
    w.End();
  }
  w.End();
}
template <class T>
void WriteValue(YamlWriter& w, std::string_view key, const T& section) {
  w.Begin(key);
  WriteRecord(w, section);
  w.End();
}

template <class R>
void WriteRecord(YamlWriter& w, const R& rec) {
  // Keys are written in table order, not in the order the file had them.
  for (const ConfigKey<R>& k : KeysOf<R>()) {
    std::visit(
        [&](auto member) {
          const auto& v = rec.*member;
          // A key marked Write::Always is written even when empty or zero; any other key only when
          // IsSet holds.
          if (k.write == Write::Always || IsSet(v)) WriteValue(w, k.name, v);
        },
        k.field);
  }
}

std::string Encode(const Config& cfg) {
  YamlWriter w;
  WriteRecord(w, cfg);
  return w.text();
}

}  // namespace


// Every listed field must match, the optional requests value included.
bool operator==(const LogSettings& a, const LogSettings& b) {
  auto fields = [](const LogSettings& l) {
    return std::tie(l.File, l.Level, l.Format, l.MaxSizeMB, l.MaxFiles, l.MaxAgeDays, l.Compress,
                    l.Stderr, l.Requests, l.MaskQueryKeys);
  };
  return fields(a) == fields(b);
}

// The config directory, following the override, XDG and home rules.
std::string ConfigDir() { return UserDir("ZENTU_CONFIG_DIR", "XDG_CONFIG_HOME", {".config", "zentu"}); }

std::string StateDir() { return UserDir("ZENTU_STATE_DIR", "XDG_STATE_HOME", {".local", "state", "zentu"}); }

// The default config file inside the config directory.
std::string ConfigPath() { return JoinPath({ConfigDir(), "config.yml"}); }

std::string DefaultLogFile() { return JoinPath({StateDir(), "logs", "zentu.log"}); }

// Empty text yields a fully defaulted Config, and errors carry the path as a prefix.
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
    // A missing file is not an error; it loads as an empty document.
    if (IsNotExist(text.error())) return ParseConfig("", path, opts);
    return text.error();
  }
  return ParseConfig(*text, path, opts);
}

// The lock file sits beside the config, so the directory has to exist first. The lock lives until
// return, spanning the load, the change and the save, and environment overrides stay out of what
// is saved.
Result<Config> UpdateConfig(const std::string& path, const std::function<Status(Config&)>& change) {
  if (Status s = MkdirAll(DirName(path), 0700); !s) return s.error();
  FileLock lock(path + ".lock");
  Result<Config> cfg = LoadConfig(path, {.environment = false});
  if (!cfg) return cfg;
  // A failed change returns before Save, leaving the file untouched.
  if (Status s = change(*cfg); !s) return s.error();
  if (Status s = cfg->Save(path); !s) return s.error();
  return cfg;
}

// The copy keeps the caller's default log path while the saved file leaves it unset, so it is
// derived again on the next load.
Status Config::Save(const std::string& path) const {
  if (Status s = MkdirAll(DirName(path), 0700); !s) return s;
  Config copy = *this;
  if (copy.Log.File == DefaultLogFile()) copy.Log.File.clear();
  return WriteFileAtomic(path, Encode(copy), 0600, ModePolicy::KeepExisting);
}

}  // namespace zentu::client
