// The fake control plane's edge nodes: the node list it hands out (the one node that is this
// server's own tunnel listener, or a list set through the admin endpoint), the one-time
// tickets it issues for them, and the test switch that makes a node answer "no_node".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http_answer.h"

namespace zentu::devserver {

// One node as listed. "self" as an address stands for this server's tunnel listener.
struct CloudNode {
  std::string Code, Name, Region, ControlAddr, PublicHost = "localhost";
  int64_t Clients = 0, Tunnels = 0, Capacity = 1000, Weight = 0;
  double Load = 0;
  bool SelfLoad = false;    // load and tunnels follow this server's open tunnels
  std::string TicketAddr;   // the address a ticket names; empty: ControlAddr
};

// A node list as the admin endpoint takes it: a JSON array of node objects with the keys of the
// node list ("code", "control_addr", ... "load") plus "ticket_addr".
Result<std::vector<CloudNode>> ParseCloudNodes(std::string_view text);

// The node list when no file is given: "dev", this server's own listener.
std::vector<CloudNode> DefaultCloudNodes();

class CloudNodes {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CloudNodes(std::string selfAddr) : nodes_(DefaultCloudNodes()), selfAddr_(std::move(selfAddr)) {}

  // Replaces the node list (the admin endpoint's POST /cloud/nodes).
  void SetNodes(std::vector<CloudNode> nodes) { nodes_ = std::move(nodes); }

  // GET /api/v1/nodes; `selfTunnels` is the number of tunnels open on this server.
  HTTPAnswer List(int64_t selfTunnels) const;
  // POST /api/v1/tunnels/ticket with {"node": code}.
  HTTPAnswer Ticket(const std::string& body);
  // Takes a valid, unused ticket (each works once); false for anything else.
  bool TakeTicket(const std::string& ticket);

  // The next `count` tickets asked for `code` are refused with "no_node" (0 clears).
  void RefuseTickets(const std::string& code, int count);
  // Tickets issued per node code, for the tests.
  std::map<std::string, int> Issued() const { return issued_; }

 private:
  std::string addr(const std::string& a) const { return a == "self" ? selfAddr_ : a; }

  std::vector<CloudNode> nodes_;
  std::string selfAddr_;
  std::mt19937_64 rng_{std::random_device{}()};
  std::map<std::string, Clock::time_point> tickets_;
  std::map<std::string, int> refuse_;
  std::map<std::string, int> issued_;
};

}  // namespace zentu::devserver
