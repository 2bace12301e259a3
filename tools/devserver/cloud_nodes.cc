/*
 * Holds the fake control plane's node list and its one-time tickets. ParseCloudNodes turns admin
 * JSON into CloudNode values, filling defaults for missing keys. List reports the nodes, giving a
 * SelfLoad node live tunnel and load figures. Ticket issues a random ticket for a named node,
 * which TakeTicket later consumes, unless RefuseTickets has queued refusals for that code. "self"
 * addresses are swapped for this server's listener address on the way out.
 */
#include "cloud_nodes.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zentu::devserver {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kMaxNodes = 100;
constexpr size_t kMaxTickets = 10000;
constexpr auto kTicketTTL = std::chrono::seconds(60);

HTTPAnswer answer(int status, const Json& j) { return {status, "application/json", JSONText(j) + "\n"}; }

HTTPAnswer apiError(int status, const std::string& code, const std::string& desc) {
  return answer(status, {{"error", code}, {"error_description", desc}});
}

// Falls back to `def` when the key is missing or not a string, so a value of the wrong type reads
// as absent.
std::string str(const nlohmann::json& j, const char* key, std::string def = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : def;
}

// Only integer JSON numbers count; 2.5 or "3" yields `def`.
int64_t num(const nlohmann::json& j, const char* key, int64_t def) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : def;
}

}  // namespace

std::vector<CloudNode> DefaultCloudNodes() {
  CloudNode n;
  n.Code = "dev";
  n.Name = "Dev node";
  n.Region = "local";
  n.ControlAddr = "self";
  n.SelfLoad = true;
  return {n};
}

Result<std::vector<CloudNode>> ParseCloudNodes(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return Error("node list: a JSON array of node objects expected");
  if (j.empty() || j.size() > kMaxNodes) return Error("node list: 1 to 100 nodes expected");
  std::vector<CloudNode> out;
  for (const auto& e : j) {
    if (!e.is_object()) return Error("node list: every node must be an object");
    CloudNode n;
    n.Code = str(e, "code");
    n.ControlAddr = str(e, "control_addr");
    if (n.Code.empty() || n.ControlAddr.empty()) return Error("node list: every node needs \"code\" and \"control_addr\"");
    n.Name = str(e, "name", n.Code);
    n.Region = str(e, "region", "local");
    n.PublicHost = str(e, "public_host", "localhost");
    n.TicketAddr = str(e, "ticket_addr");
    n.Clients = num(e, "clients", 0);
    n.Tunnels = num(e, "tunnels", 0);
    n.Capacity = num(e, "capacity", 1000);
    n.Weight = num(e, "weight", 0);
    auto load = e.find("load");
    if (load != e.end() && !load->is_number()) return Error("node list: \"load\" must be a number");
    // Unlike the integer fields, a "load" of the wrong type is an error; an integer such as 1 is
    // read as 1.0.
    n.Load = load != e.end() ? load->get<double>() : 0;
    out.push_back(std::move(n));
  }
  return out;
}

HTTPAnswer CloudNodes::List(int64_t selfTunnels) const {
  Json list = Json::array();
  for (const auto& n : nodes_) {
    int64_t tunnels = n.SelfLoad ? selfTunnels : n.Tunnels;
    // Example: capacity 1000 with 250 open tunnels gives load 0.25; a capacity of 0 falls back to
    // the stored Load rather than dividing by zero.
    double load = n.SelfLoad && n.Capacity > 0 ? static_cast<double>(selfTunnels) / static_cast<double>(n.Capacity) : n.Load;
    list.push_back({{"code", n.Code},         {"name", n.Name},      {"region", n.Region},
                    {"control_addr", addr(n.ControlAddr)}, {"public_host", n.PublicHost}, {"clients", n.Clients},
                    {"tunnels", tunnels},     {"capacity", n.Capacity}, {"weight", n.Weight},
                    {"load", load}});
  }
  return answer(200, {{"nodes", list}});
}

HTTPAnswer CloudNodes::Ticket(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  std::string code = j.is_object() ? str(j, "node") : "";
  const CloudNode* node = nullptr;
  for (const auto& n : nodes_)
    if (n.Code == code) node = &n;
  if (!node) return apiError(400, "no_node", "no such node");
  if (auto it = refuse_.find(code); it != refuse_.end() && it->second > 0) {
    // One refusal is spent per request; at zero the entry is removed, so the next ticket is issued
    // normally.
    if (--it->second == 0) refuse_.erase(it);
    return apiError(503, "no_node", "node " + code + " is not ready");
  }
  auto now = Clock::now();
  // Expired tickets are swept only when the map is full; if all of them are still live, the
  // request fails with 503.
  if (tickets_.size() >= kMaxTickets) std::erase_if(tickets_, [&](const auto& kv) { return kv.second < now; });
  if (tickets_.size() >= kMaxTickets) return apiError(503, "busy", "too many tickets");
  static const char* hex = "0123456789abcdef";
  std::string t = "tk_";
  // Sixteen random bytes, each written as two hex digits, give a ticket of "tk_" plus 32 digits.
  for (int i = 0; i < 16; ++i) {
    auto b = static_cast<unsigned>(rng_() & 0xff);
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  tickets_[t] = now + kTicketTTL;
  ++issued_[code];
  // The ticket names TicketAddr when it is set, else the control address, with "self" resolved in
  // either case.
  std::string dial = addr(node->TicketAddr.empty() ? node->ControlAddr : node->TicketAddr);
  return answer(200, {{"ticket", t},
                      {"expires_in", kTicketTTL.count()},
                      {"node", {{"code", node->Code}, {"name", node->Name}, {"region", node->Region},
                                {"control_addr", dial}, {"public_host", node->PublicHost}}}});
}

bool CloudNodes::TakeTicket(const std::string& ticket) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  // The ticket is erased whether or not it has expired, so each ticket is checked at most once.
  bool valid = Clock::now() <= it->second;
  tickets_.erase(it);
  return valid;
}

void CloudNodes::RefuseTickets(const std::string& code, int count) {
  if (count <= 0)
    refuse_.erase(code);
  else
    refuse_[code] = count;
}

}  // namespace zentu::devserver
