/*
 * Checks connection telemetry and error classification. Telemetry keeps or drops events by its
 * Level, holds only the newest kMaxEvents, stamps events that arrive without a time and empties on
 * Take. ErrCode turns an error chain into a short class read from error codes and fatal codes,
 * never from message text.
 */
#include <gtest/gtest.h>

#include <boost/asio/ssl/error.hpp>

#include "base/format.h"
#include "base/net_error.h"
#include "client/core/errcode.h"
#include "client/core/telemetry.h"

namespace zentu::client {
namespace {

ConnEvent named(const std::string& event) {
  ConnEvent ev;
  ev.Event = event;
  return ev;
}

// An empty or off level keeps nothing, basic keeps only error and session.closed, and standard
// keeps every event in order.
TEST(Telemetry, LevelsDecideWhatIsKept) {
  const std::vector<std::string> all = {"connect.start", "tcp.connected", "tls.ok", "auth.ok",
                                        "error",         "tunnel.open",   "net.lost", "session.closed"};
  struct Case {
    std::string level;
    std::vector<std::string> kept;
  } cases[] = {
      {"", {}},
      {"off", {}},
      {"basic", {"error", "session.closed"}},
      {"standard", all},
  };
  for (const auto& c : cases) {
    Telemetry t;
    t.Level = c.level;
    for (const auto& e : all) t.Add(named(e));
    std::vector<std::string> got;
    for (const auto& ev : t.Take()) got.push_back(ev.Event);
    EXPECT_EQ(got, c.kept) << c.level;
  }
  Report(nullptr, named("error"));  // an absent reporter takes nothing and does not fail
}

// 1001 events numbered 0 to 1000 overflow the buffer by one: the oldest, 0, is dropped, leaving 1
// to 1000 in order, and Take leaves the buffer empty.
TEST(Telemetry, KeepsTheNewestThousandAndStampsTime) {
  Telemetry t;
  t.Level = "standard";
  for (int i = 0; i < 1001; ++i) {
    ConnEvent ev = named("tunnel.open");
    ev.DurMS = i;
    t.Add(ev);
  }
  auto events = t.Take();
  ASSERT_EQ(events.size(), Telemetry::kMaxEvents);
  EXPECT_EQ(events.front().DurMS, 1);
  EXPECT_EQ(events.back().DurMS, 1000);
  EXPECT_TRUE(t.Take().empty());

  const auto before = std::chrono::system_clock::now();
  // Any fixed past time works; the test only checks that it is kept.
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  ConnEvent stamped = named("error");
  stamped.TS = fixed;
  // An event with no time gets the current time on Add, while one that already has a time keeps
  // it.
  t.Add(named("error"));
  t.Add(stamped);
  events = t.Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_GE(events[0].TS, before);
  EXPECT_LE(events[0].TS, std::chrono::system_clock::now());
  EXPECT_EQ(events[1].TS, fixed);
}

TEST(ErrCode, Classifies) {
  // The errors as the dialer and the TLS client build them: the class comes from their codes.
  const std::error_code tlsCode = boost::system::error_code(1, boost::asio::error::get_ssl_category());
  // Fatal codes pass through, even under %w wrapping, only for server classes such as quota and
  // kicked; lookup errors give dns_fail whatever their cause, a refused dial tcp_refused, a dial
  // timeout net_timeout, and text with the same wording stays other.
  struct Case {
    Error err;
    std::string code;
  } cases[] = {
      {Error::Fatal("quota", "x"), "quota"},
      {Errorf("pass: %w", Error::Fatal("kicked", "bye")), "kicked"},
      {Error::Fatal("login_required", "x"), "other"},
      {Error::Fatal("", "connection refused"), "other"},  // an empty code says nothing; the text never decides
      {Error::Fatal("dns_fail", "x"), "other"},           // a client-side class is not the server's to give
      {Errorf("tcp: %w", Errorf("dial tcp: %w", LookupError("nosuch.example", std::make_error_code(std::errc::host_unreachable)))),
       "dns_fail"},
      {Errorf("tcp: %w", Errorf("dial tcp: %w", LookupError("slow.example", TimeoutError()))), "dns_fail"},
      {Errorf("tcp: %w", DialError("127.0.0.1:7000", std::make_error_code(std::errc::connection_refused))), "tcp_refused"},
      {Errorf("tcp: %w", DialError("10.0.0.1:22", TimeoutError())), "net_timeout"},
      {Error("tcp: dial tcp 10.0.0.1:22: i/o timeout"), "other"},
      {NetError(tlsCode), "tls_fail"},
      {Error::System("tls: failed to verify certificate: x", tlsCode), "tls_fail"},
      {Error("mất kết nối tới server"), "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrCode(c.err), c.code) << c.err.text();
  // A success status has no class.
  EXPECT_EQ(ErrCode(Status()), "");
}

}  // namespace
}  // namespace zentu::client
