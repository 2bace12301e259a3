// The configuration file config.yml (and the project file ./zentu.yml of the same format):
// remotes, display, telemetry, log and security settings, named tunnels; where the config and
// state directories are. Every command loads it; remote, login, telemetry and profile save it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logx/config.h"
#include "logx/mask_query.h"

namespace zentu::client {

// One tunnel server or cloud account.
struct Remote {
  std::string Type;  // "cloud"; anything else (empty included) is self-hosted
  std::string Server;  // host:port of a self-hosted control endpoint
  std::string API;  // cloud: base URL of the HTTP API
  std::vector<std::string> APIPins;  // cloud: key pins of the API's certificate chain
  std::string Node;  // cloud: preferred node code
  std::string Fingerprint;  // pinned server certificate, "sha256:" + 64 hex digits
  bool Insecure = false;  // skip verification of the tunnel server's certificate

  bool operator==(const Remote&) const = default;
};

// One tunnel declaration, from the file's `tunnels:` or from command-line flags.
struct TunnelSpec {
  std::string Name;  // key of the entry in `tunnels:`; never stored inside the entry
  std::string Remote;
  std::string Proto;  // http or tcp; empty runs as http
  std::string Addr;  // local target: a port or host:port
  std::string Subdomain;
  std::string URL;
  int RemotePort = 0;
  std::string HostHeader;
  bool TLSPassthrough = false;
  std::string BasicAuth;  // user:password, or @name of a secret kept in the account
  std::vector<std::string> AllowIPs;
  std::string IPPolicy;
  std::string TTL;  // a duration such as 2h; read by the engine
  std::string CustomDomain;
  bool Global = false;

  bool operator==(const TunnelSpec&) const = default;
};

// The `log:` section: the logger's own settings inline, then two of the run's.
struct LogSettings : logx::Config {
  std::optional<bool> Requests;  // absent means on
  std::vector<std::string> MaskQueryKeys;

  friend bool operator==(const LogSettings& a, const LogSettings& b);
};

struct SecuritySettings {
  std::optional<bool> ForwardLocalOnly;  // absent means on

  bool operator==(const SecuritySettings&) const = default;
};

struct Config {
  std::string DefaultRemote;
  std::map<std::string, Remote> Remotes;
  std::string UI;  // tui, plain, json or none; empty lets the run choose
  std::string Telemetry;  // off, basic or standard; anything else counts as standard
  LogSettings Log;
  SecuritySettings Security;
  std::map<std::string, TunnelSpec> Tunnels;
  // The local inspector: its address ("off" disables it, empty: the default), the body bytes
  // kept per side, the requests kept, and whether secret header values are shown.
  std::string Inspect;
  int InspectBodyLimit = 0;
  int InspectRequests = 0;
  bool InspectReveal = false;

  // Forwarding is restricted to loopback targets unless the file says false.
  bool ForwardLocalOnly() const { return Security.ForwardLocalOnly.value_or(true); }
  // Requests are logged unless the file says false.
  bool LogRequests() const { return Log.Requests.value_or(true); }

  // Writes the file atomically (0600 when new; an existing file keeps its mode, a symlink is
  // written at its target), creating its directory with 0700. The default log path is
  // written as empty so that the file does not fix it.
  Status Save(const std::string& path) const;

  bool operator==(const Config&) const = default;
};

// Query keys masked in logged paths when the file names none.
using logx::kDefaultMaskQueryKeys;

// ZENTU_CONFIG_DIR, else $XDG_CONFIG_HOME/zentu, else ~/.config/zentu.
std::string ConfigDir();
// ZENTU_STATE_DIR, else $XDG_STATE_HOME/zentu, else ~/.local/state/zentu.
std::string StateDir();
// ConfigDir()/config.yml: the default of every --config flag.
std::string ConfigPath();
// StateDir()/logs/zentu.log.
std::string DefaultLogFile();

struct LoadOptions {
  // Applies ZENTU_UI, ZENTU_INSPECT, ZENTU_LOG_FILE, ZENTU_LOG_LEVEL and ZENTU_LOG_FORMAT. Off when the file
  // is read to be changed: an override is for the run, never written back.
  bool environment = true;
  // Receives the dotted paths of the keys that were ignored (tunnels.web.basic_auht).
  std::vector<std::string>* unknownKeys = nullptr;
};

// Loads the file at `path`. A missing file gives the defaults; a read error is returned as
// it is; a decode error reads "<path>: yaml: line N: ...". The environment overrides and the
// log defaults are applied. Values are not validated here.
Result<Config> LoadConfig(const std::string& path, const LoadOptions& opts = {});
// The same for a text already read; `path` only names it in errors.
Result<Config> ParseConfig(std::string_view text, const std::string& path, const LoadOptions& opts = {});

// The one way a command changes the file: under a lock file beside it (path + ".lock", shared
// by every process), the file is read again as stored, `change` edits it, and it is saved.
// So parallel commands lose none of each other's changes. An error of `change` saves
// nothing and is returned. Gives the saved record.
Result<Config> UpdateConfig(const std::string& path, const std::function<Status(Config&)>& change);

}  // namespace zentu::client
