/*
 * Tests that network failures read as short conventional texts. NetErrText maps asio and SSL error
 * codes to phrases such as "connection refused" or "EOF", and OpError, LookupError and DialError
 * prefix them with the operation and the addresses. DialTCP then runs on an io_context through
 * RunCo against a closed port, an address with no port, and a listener whose queue gets filled, so
 * its refused, parse and timeout texts are all checked.
 */
#include "client/connect/net_dial.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "../../support/run_co.h"
#include "base/net_error.h"

namespace zentu::client {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// The acceptor closes on return, leaving a loopback port with no listener, so a connect to it is
// refused.
uint16_t closedPort(asio::io_context& io) {
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();  // closed again when `a` goes
}

TEST(NetErrors, ConventionalTexts) {
  namespace err = asio::error;
  struct Case {
    std::error_code ec;
    std::string text;
  } cases[] = {
      {boost::system::error_code(err::eof), "EOF"},
      {boost::system::error_code(err::host_not_found), "no such host"},
      {boost::system::error_code(err::connection_refused), "connection refused"},
      {boost::system::error_code(err::connection_reset), "connection reset by peer"},
      {boost::system::error_code(err::operation_aborted), "operation was canceled"},
      {boost::system::error_code(asio::ssl::error::stream_truncated), "EOF"},
      {TimeoutError(), "i/o timeout"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetErrText(c.ec), c.text) << c.ec.message();

  // OpError takes a std::error_code, so the boost code is converted first.
  auto reset = std::error_code(boost::system::error_code(err::connection_reset));
  EXPECT_EQ(OpError("read", "127.0.0.1:5000", "127.0.0.1:7000", reset).text(),
            "read tcp 127.0.0.1:5000->127.0.0.1:7000: connection reset by peer");
  EXPECT_EQ(LookupError("nosuch.example", boost::system::error_code(err::host_not_found)).text(),
            "lookup nosuch.example: no such host");
  EXPECT_EQ(DialError("10.0.0.1:22", TimeoutError()).text(), "dial tcp 10.0.0.1:22: i/o timeout");
}

// A refused dial reads "dial tcp <addr>: connect: ...". An address without a port fails while
// parsing, with no address after "dial tcp" and the input quoted after "address".
TEST(DialTCP, FailuresReadConventionally) {
  asio::io_context io;
  const std::string refused = "127.0.0.1:" + std::to_string(closedPort(io));
  struct Case {
    std::string address;
    std::string err;
  } cases[] = {
      {refused, "dial tcp " + refused + ": connect: connection refused"},
      {"nohost", "dial tcp: address nohost: missing port in address"},
  };
  for (const auto& c : cases) {
    auto got = testing::RunCo(io, DialTCP(c.address, 2s));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.err);
  }
}

TEST(DialTCP, ConnectsAndTimesOut) {
  asio::io_context io;
  // A listener that never accepts: once its queue is full, further connects hang.
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Backlog 0 asks for the smallest queue the system allows. Connects succeed until it fills, then
  // the 300ms limit fires. Sockets stay in held so the earlier connections keep their queue slots.
  a.listen(0);
  const std::string addr = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
  std::vector<tcp::socket> held;
  for (int i = 0; i < 8; ++i) {
    auto got = testing::RunCo(io, DialTCP(addr, 300ms));
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), "dial tcp " + addr + ": i/o timeout");
      return;
    }
    held.push_back(std::move(*got));
  }
  FAIL() << "the listener's queue never filled";
}

}  // namespace
}  // namespace zentu::client
