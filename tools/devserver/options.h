// The dev server's command line: listen addresses, certificate, accepted tokens, naming and
// port settings. main.cc parses it; the server reads the result and nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "cloud_api.h"

namespace zentu::devserver {

struct Options {
  std::string ControlAddr = "127.0.0.1:7000";
  std::string HTTPAddr = "127.0.0.1:8080";
  std::string TLSAddr = "127.0.0.1:8443";   // tls_passthrough tunnels, routed by SNI; "off" disables
  std::string AdminAddr = "127.0.0.1:7070";  // test controls; loopback only; "off" disables
  std::string DemoApp;                        // host:port of the echo app, empty: none
  std::string Domain = "localhost";
  int TCPPortMin = 10000, TCPPortMax = 10999;  // 0-0: any free port the system picks
  std::string CertFile, KeyFile;
  std::string StateDir;
  std::string FingerprintFile;
  std::string ReadyFile;
  std::string EventsFile;
  std::vector<std::string> Tokens;  // from --token, --token-file and ZENTU_DEVSERVER_TOKENS
  int MaxTunnelsPerClient = 64;
  std::string CloudAddr = "off";  // the fake control plane's HTTP API, loopback only
  std::string CloudTLSAddr = "off";  // the same over HTTPS (certificate in the state directory)
  CloudOptions Cloud;
};

// The text of --help.
std::string HelpText();

struct ParsedArgs {
  bool help = false;
  std::optional<std::string> demoAppOnly;  // "demo-app ADDR" sub-command
  Options options;
};

// Parses the arguments (without the program name); reads the token file and the token
// variable. Errors are usage errors.
Result<ParsedArgs> ParseArgs(std::span<const std::string> args);

// Tokens of a token file: one per line; blank lines and lines starting with '#' are skipped.
std::vector<std::string> ParseTokenLines(std::string_view text);

// "10000-10999" or "0" (any free port).
bool ParsePortRange(std::string_view text, int* min, int* max);

// The default state directory: $XDG_STATE_HOME/zentu-devserver or ~/.local/state/zentu-devserver.
std::string DefaultStateDir();

}  // namespace zentu::devserver
