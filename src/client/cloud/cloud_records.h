// The records of the cloud API's answers (device login, tokens, account, node list, tickets)
// and their decoding from JSON. The API client fills them; the account commands, the cloud
// session and the node selector read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace zentu::client {

struct DeviceStart {
  std::string DeviceCode, UserCode, VerificationURI, VerificationURIComplete;
  int64_t ExpiresIn = 0;  // seconds
  int64_t Interval = 0;   // seconds
};

struct CloudUser {
  int64_t ID = 0;
  std::string Email, Plan;
};

struct TokenSet {
  std::string AccessToken, RefreshToken;
  int64_t ExpiresIn = 0;  // seconds
  int64_t ClientID = 0;
  CloudUser User;
};

struct TicketNode {
  std::string Code, Name, Region, ControlAddr, PublicHost;
};

struct TicketResp {
  std::string Ticket;
  int64_t ExpiresIn = 0;
  TicketNode Node;
};

struct Me {
  int64_t ID = 0;
  std::string Email, Name, Plan;
};

// One edge node as the node list gives it.
struct NodeInfo {
  std::string Code, Name, Region, ControlAddr, PublicHost;
  int64_t Clients = 0, Tunnels = 0, Capacity = 0, Weight = 0;
  double Load = 0;
};

// Each fills the record from a JSON value; absent and null members keep the zero value, a
// member of the wrong type (or a non-finite load) is an error.
Status Decode(const nlohmann::json& v, DeviceStart& out);
Status Decode(const nlohmann::json& v, TokenSet& out);
Status Decode(const nlohmann::json& v, TicketResp& out);
Status Decode(const nlohmann::json& v, Me& out);
Status Decode(const nlohmann::json& v, NodeInfo& out);
// The answer of the node list: an object whose "nodes" holds the records.
Status DecodeNodeList(const nlohmann::json& v, std::vector<NodeInfo>& out);

}  // namespace zentu::client
