// The production server's configuration file (/etc/zentu/server.yml): listeners, domain,
// certificates, clients and limits. Read once at start (and again on SIGHUP for the parts
// that can change while running); every problem is reported with the key that holds it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "server/hooks.h"
#include "server/settings.h"

namespace zentu::serverd {

inline constexpr const char* kDefaultConfigPath = "/etc/zentu/server.yml";

struct ServerConfig {
  std::string Domain;
  std::string ControlAddr = "0.0.0.0:7000";
  std::string HTTPAddr = "0.0.0.0:80";
  std::string HTTPSAddr = "off";             // "off": no HTTPS listener
  std::string AdminAddr = "127.0.0.1:9100";  // metrics; "off": none
  std::string TCPBindHost = "0.0.0.0";
  int TCPPortMin = 10000, TCPPortMax = 10999;  // "off" in the file: -1, no tcp tunnels
  std::string ControlCert, ControlKey;         // PEM; empty: a self-signed one kept in the state directory
  std::string PublicCert, PublicKey;           // the wildcard certificate of the HTTPS listener
  std::string StateDir = "/var/lib/zentu-server";
  std::string TokensFile = "/etc/zentu/tokens";
  std::string AccessLog = "stdout";  // "stdout", "off" or a file path
  std::vector<std::string> MaskQuery;
  server::Limits Limit;
  std::chrono::seconds DrainTimeout{30};
  server::ClientPolicy Defaults;                        // for clients the file does not list
  std::map<std::string, server::ClientPolicy> Clients;  // by client name
  size_t NamesPerClient = 16;

  // The policy of a client by name: its own entry, else the defaults (named after it).
  server::ClientPolicy PolicyOf(const std::string& name) const;
};

// Parses the text of the file; errors name the key ("limits.idle_timeout: …").
Result<ServerConfig> ParseServerConfig(const std::string& text);

// Reads and parses the file at `path`.
Result<ServerConfig> LoadServerConfig(const std::string& path);

}  // namespace zentu::serverd
