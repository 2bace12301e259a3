// The account data of the fake control plane: the account's tunnel list (the tunnels open on
// this dev server), tunnel profiles kept in memory, the plan's usage limits and the account's
// domains (set with --cloud-plan, --cloud-custom-subdomain and --cloud-domains). Status,
// profile and the wizard of the client read them in the demo and the tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "http_answer.h"

namespace zentu::devserver {

struct State;

struct AccountDomain {
  std::string Kind;  // "custom" or "reserved_subdomain" (anything is passed on)
  std::string Hostname;
  bool Verified = true;
};

struct AccountDataOptions {
  std::string Plan = "free";
  bool CustomSubdomain = false;  // the plan lets the user choose public names
  std::vector<AccountDomain> Domains;
};

// "kind:hostname[:unverified]" entries separated by commas.
Result<std::vector<AccountDomain>> ParseAccountDomains(const std::string& listing);

struct AccountTunnel {
  std::string Name, Proto, URL, Status, Node;
};

// The open tunnels of the dev server as the account lists them.
std::vector<AccountTunnel> AccountTunnelsOf(const State& st);

class CloudAccountData {
 public:
  explicit CloudAccountData(AccountDataOptions opt) : opt_(std::move(opt)) {}

  // The answer to an authorised request for the account's tunnels, profiles, usage or
  // domains; nothing for other paths.
  std::optional<HTTPAnswer> Handle(const std::string& method, const std::string& path, const std::string& body);

  void SetTunnels(std::vector<AccountTunnel> tunnels) { tunnels_ = std::move(tunnels); }

 private:
  HTTPAnswer putProfile(const std::string& name, const std::string& body);

  AccountDataOptions opt_;
  std::vector<AccountTunnel> tunnels_;
  std::map<std::string, nlohmann::ordered_json> profiles_;  // name -> map of tunnels
};

}  // namespace zentu::devserver
