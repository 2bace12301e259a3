// The dev server's fake cloud control plane: device-code sign-in with a verification page,
// rotating refresh tokens, revocation, the account, the node list and one-time tickets that
// the tunnel listener accepts as hello tokens (cloud_nodes.h), and client telemetry
// (cloud_events.h).
// The client's login, account commands and cloud runs talk to it in the demo and the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "admin_query.h"
#include "cloud_account_data.h"
#include "cloud_events.h"
#include "cloud_nodes.h"
#include "http_answer.h"

namespace zentu::devserver {

struct CloudOptions {
  int ApproveAfter = 1;          // polls answered "authorization_pending" before the outcome
  std::string DeviceOutcome = "approve";  // approve, deny, expire, or manual (the page decides)
  int SlowDown = 0;              // the first polls answered "slow_down"
  int Interval = 1;              // polling interval asked of the client, seconds
  int DeviceTTL = 600;           // lifetime of device codes, seconds
  int AccessTTL = 3600;          // lifetime of access tokens, seconds
  std::vector<std::string> Authtokens;  // bearer tokens accepted as they are
  AccountDataOptions Account;  // plan limits and domains of the account
};

struct CloudRequest {
  std::string method;
  AdminTarget target;  // path and decoded query
  std::string auth;    // the Authorization header
  std::string host;    // the Host header, for the links of the verification page
  std::string body;
  std::string scheme = "http";
};

using CloudAnswer = HTTPAnswer;

class CloudAPI {
 public:
  using Clock = std::chrono::steady_clock;

  CloudAPI(CloudOptions opt, std::string controlAddr);

  CloudAnswer Handle(const CloudRequest& req);

  // Takes a valid, unused ticket (each works once); false for anything else.
  bool TakeTicket(const std::string& ticket) { return nodes_.TakeTicket(ticket); }

  // The test controls of the admin endpoint.
  CloudNodes& Nodes() { return nodes_; }
  CloudEvents& Events() { return events_; }
  // Every signed-in device is revoked, as if the user did it on the web site.
  void RevokeAll();

  // Tunnels open on the tunnel listener, shown as the node's load.
  void SetTunnelCount(int64_t n) { tunnels_ = n; }

  // The account's tunnels, profiles, usage and domains.
  CloudAccountData& Account() { return account_; }

 private:
  struct Device {  // one sign-in of one machine; revocation ends all its tokens
    std::string hostname;
    bool revoked = false;
  };
  struct Pending {  // a device code waiting for approval
    std::string deviceCode, userCode, hostname;
    Clock::time_point expires;
    int polls = 0;
    std::string decided;  // "", "approve", "deny"
  };
  struct Access {
    uint64_t device;
    Clock::time_point expires;
  };
  struct Refresh {
    uint64_t device;
    bool used = false;
  };

  CloudAnswer deviceCode(const CloudRequest& req);
  CloudAnswer deviceToken(const std::string& body);
  CloudAnswer refresh(const std::string& body);
  CloudAnswer revoke(const std::string& body);
  CloudAnswer verificationPage(const AdminTarget& t);
  CloudAnswer decide(const AdminTarget& t, const std::string& body, const std::string& outcome);
  // A new device's first token pair, or the next pair of an existing device.
  CloudAnswer issue(uint64_t device);
  // The device behind a bearer token; 0 when the token is not valid now.
  uint64_t bearerDevice(const std::string& auth) const;
  std::string random(const std::string& prefix, size_t bytes);

  CloudOptions opt_;
  std::string controlAddr_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::map<uint64_t, Device> devices_;
  std::map<std::string, Pending> pending_;  // by device code
  std::map<std::string, Access> access_;
  std::map<std::string, Refresh> refresh_;
  CloudNodes nodes_;
  CloudEvents events_;
  uint64_t nextDevice_ = 1;
  int64_t tunnels_ = 0;
  CloudAccountData account_{opt_.Account};
};

}  // namespace zentu::devserver
