/*
 * Parses the inspect address setting into a host and its candidate ports, accepting only loopback
 * IP literals.
 */
#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "base/host_port.h"
#include "client/config/local_addr.h"
#include "inspect/inspector.h"

namespace zentu::inspect {

Result<ListenPlan> PlanListen(std::string_view value) {
  ListenPlan plan;
  if (value == "off") {
    plan.off = true;
    return plan;
  }
  if (value.empty()) {
    plan.host = kDefaultHost;
    for (int i = 0; i < kDefaultTries; ++i) plan.ports.push_back(static_cast<uint16_t>(kDefaultPort + i));
    return plan;
  }
  auto bad = Error("inspect: " + std::string(value) + ": chỉ nhận địa chỉ loopback host:port (127.0.0.1, [::1], localhost)");
  auto hp = SplitHostPort(value);
  if (!hp) return bad;
  auto [host, port] = *hp;
  // An empty host, as in ":4041", or localhost becomes 127.0.0.1.
  if (host == "localhost" || host.empty()) host = kDefaultHost;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  // The text must parse as an IP, Asio must see it as loopback, and it must also pass
  // client::isLoopback.
  if (ec || !ip.is_loopback() || !client::isLoopback(host)) return bad;
  unsigned n = 0;
  auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The port must be all digits up to 65535; "0" passes and lets the system choose.
  if (port.empty() || err != std::errc() || end != port.data() + port.size() || n > 65535) return bad;
  plan.host = ip.to_string();
  plan.ports.push_back(static_cast<uint16_t>(n));
  return plan;
}

}  // namespace zentu::inspect
