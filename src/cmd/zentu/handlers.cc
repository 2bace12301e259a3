/*
 * Looks up a command word in a table built once, on first call, that ties each word of this build
 * to its handler. The words http and tcp share cmdTunnel and differ only in the protocol word
 * passed to it.
 */
#include "cmd/zentu/handlers.h"

#include <map>

#include "cmd/zentu/account_cmds.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/doctor_cmd.h"
#include "cmd/zentu/pin_cmd.h"
#include "cmd/zentu/profile_cmd.h"
#include "cmd/zentu/remote_cmd.h"
#include "cmd/zentu/status_cmd.h"
#include "cmd/zentu/telemetry_cmd.h"
#include "cmd/zentu/tunnel_cmds.h"
#include "cmd/zentu/update_cmd.h"

namespace zentu::cli {

const Handler* FindHandler(const std::string& word) {
  // Handlers register here as their commands are built.
  static const std::map<std::string, Handler> handlers = {
      {"http", [](const std::vector<std::string>& args) { cmdTunnel("http", args); }},
      {"tcp", [](const std::vector<std::string>& args) { cmdTunnel("tcp", args); }},
      {"start", cmdStart},
      {"remote", cmdRemote},
      {"update", cmdUpdate},
      {"login", cmdLogin},
      {"authtoken", cmdAuthtoken},
      {"logout", cmdLogout},
      {"whoami", cmdWhoami},
      {"nodes", cmdNodes},
      {"pin", cmdPin},
      {"status", cmdStatus},
      {"doctor", cmdDoctor},
      {"profile", cmdProfile},
      {"telemetry", cmdTelemetry},
  };
  auto it = handlers.find(word);
  // The pointer refers into the static map, which nothing changes after it is built, so it stays
  // valid until exit. A word that is not in the table, including one in other letter case, gives
  // nullptr.
  return it == handlers.end() ? nullptr : &it->second;
}

}  // namespace zentu::cli
