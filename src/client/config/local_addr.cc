#include "client/config/local_addr.h"

#include <boost/asio/ip/address.hpp>

#include "base/format.h"
#include "base/host_port.h"
#include "client/core/reason.h"

namespace zentu::client {
namespace {

// Case folding covers ASCII letters only; every other byte is compared as it is, so the result
// does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

void dropPrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
}

}  // namespace

bool isLoopback(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).is_loopback();
  return ip.is_loopback();
}

Result<std::string> NormalizeAddr(std::string_view address, bool localOnly) {
  std::string_view a = trimSpace(address);
  // At most one scheme prefix is removed; the rest is kept as typed.
  dropPrefix(a, "http://");
  dropPrefix(a, "https://");
  if (a.empty()) return Error(kMissingAddr);

  std::string full(a);
  if (a.find(':') == std::string_view::npos) {
    full = "127.0.0.1:" + full;
  } else if (a.front() == ':') {
    full = "127.0.0.1" + full;
  }
  auto hp = SplitHostPort(full);
  if (!hp) return Errorf("địa chỉ local không hợp lệ %q: %w", full, hp.error());
  const auto& [host, port] = *hp;
  // A port no connection can use would put the tunnel online with a 502 for every visitor.
  auto number = LookupPort(port);
  if (!number) return Errorf("địa chỉ local không hợp lệ %q: %w", full, number.error());
  if (*number == 0) return Errorf("địa chỉ local không hợp lệ %q: %w", full, Error("address " + port + ": invalid port"));
  if (localOnly && !isLoopback(host))
    return Errorf("%s không phải địa chỉ loopback; thêm --allow-remote-addr nếu bạn thực sự muốn forward tới máy khác trong LAN", host)
        .WithCode(Reason::NotLoopback);
  // Host and port are joined again as they were split, not as the port number LookupPort resolved.
  return JoinHostPort(host, port);
}

}  // namespace zentu::client
