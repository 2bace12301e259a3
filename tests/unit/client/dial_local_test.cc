// dialLocal's decision between the system resolver and the direct DNS query (resolvers
// injected, so no test depends on the machine's DNS), and the direct query itself against
// a small DNS responder on loopback.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "client/forward/dial_local.h"
#include "client/forward/dns_direct.h"
#include "forward_fixture.h"

namespace zentu::client {
namespace {

using namespace fwdtest;
using Addrs = std::vector<asio::ip::address>;

// Runs co on io until done() holds, at most 10 s.
void RunUntil(asio::io_context& io, asio::awaitable<void> co, const std::function<bool()>& done) {
  // The coroutine is only queued here; it first runs inside run_one_until below.
  asio::co_spawn(io, std::move(co), asio::detached);
  // restart is needed because an earlier RunUntil on the same context may have left it stopped
  // after running out of work; without it run_one_until would return at once.
  io.restart();
  // The deadline bounds each case, so a lookup that never finishes fails the assertion that
  // follows instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
}

// Scripted resolver: kind fixes the outcome of every call and calls counts them, so a case can
// check whether dialLocal asked the direct resolver at all.
struct FakeResolver {
  enum Kind { Ok, NotFound, Hang } kind;
  int calls = 0;
  // The returned function captures this, so the FakeResolver must outlive every lookup started
  // through it.
  ResolveFn fn() {
    return [this](const std::string& host) -> asio::awaitable<Result<Addrs>> {
      ++calls;
      if (kind == NotFound) co_return Error("lookup " + host + ": no such host");
      // Hang sleeps far past the 300 ms dial limit used below, so that case exercises the timeout
      // path rather than an error result.
      if (kind == Hang) co_await Sleep(std::chrono::hours(1));
      co_return Addrs{asio::ip::make_address("127.0.0.1")};
    };
  }
};

TEST(DialLocal, FallsBackOnlyForNameFailures) {
  asio::io_context io;
  tcp::acceptor live(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string livePort = std::to_string(live.local_endpoint().port());
  const std::string closed = ClosedAddr();
  const std::string closedPort = closed.substr(closed.rfind(':') + 1);
  const std::string hint = "không phân giải được tên máy \"svc.test\" (kiểm tra tên/DNS/VPN, hoặc dùng địa chỉ IP): ";
  using K = FakeResolver::Kind;
  // directCalls is how often the direct resolver must be asked; err is the exact expected text,
  // which in the fallback cases is the hint followed by the first failure, not the second.
  struct {
    std::string name;
    std::string addr;
    K system, direct;
    int directCalls;
    std::string err;  // empty: connected
  } cases[] = {
      {"system resolves", "svc.test:" + livePort, K::Ok, K::Ok, 0, ""},
      {"direct after a lookup failure", "svc.test:" + livePort, K::NotFound, K::Ok, 1, ""},
      {"direct after a lookup timeout", "svc.test:" + livePort, K::Hang, K::Ok, 1, ""},
      {"both fail: the hint wraps the first failure", "svc.test:" + livePort, K::NotFound, K::NotFound, 1,
       hint + "dial tcp: lookup svc.test: no such host"},
      {"direct finds a closed port: still the hint", "svc.test:" + closedPort, K::NotFound, K::Ok, 1,
       hint + "dial tcp: lookup svc.test: no such host"},
      {"a refused connect is not a name failure", "svc.test:" + closedPort, K::Ok, K::Ok, 0,
       "dial tcp " + closed + ": connect: connection refused"},
      {"an IP literal needs no resolver", closed, K::NotFound, K::NotFound, 0,
       "dial tcp " + closed + ": connect: connection refused"},
  };
  // All cases share one io_context, which is why RunUntil restarts it each time.
  for (const auto& c : cases) {
    FakeResolver sys{c.system}, direct{c.direct};
    LocalResolvers r{sys.fn(), direct.fn()};
    std::optional<Result<tcp::socket>> got;
    auto body = [&]() -> asio::awaitable<void> {
      // The 300 ms limit keeps the Hang case short: its fallback must finish well within
      // RunUntil's 10 s.
      got.emplace(co_await dialLocal("tcp", c.addr, r, std::chrono::milliseconds(300)));
    };
    RunUntil(io, body(), [&] { return got.has_value(); });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(direct.calls, c.directCalls) << c.name;
    if (c.err.empty()) {
      EXPECT_TRUE(got->ok()) << c.name << ": " << got->error().text();
    } else {
      ASSERT_FALSE(got->ok()) << c.name;
      EXPECT_EQ(got->error().text(), c.err) << c.name;
      // shortErr is expected to keep a hinted name failure whole but cut a plain refusal down to
      // "connection refused".
      EXPECT_EQ(shortErr(got->error()), c.err.find("không") == 0 ? c.err : "connection refused") << c.name;
    }
  }
}

// Answers A queries for svc.test with 127.0.0.1, AAAA queries with no record, and every
// other name with "no such name".
asio::awaitable<void> dnsResponder(asio::ip::udp::socket& sock) {
  // Each query is read into this fixed buffer and parsed in place.
  std::array<unsigned char, 512> q;
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await sock.async_receive_from(asio::buffer(q), from, kTuple);
    // Any receive error, such as the socket closing with the context, ends the responder.
    if (ec) co_return;
    // Datagrams shorter than the 12-byte DNS header are ignored.
    if (n < 12) continue;
    size_t p = 12;
    std::string name;
    // Walks length-prefixed labels from just past the header: for svc.test the labels 3 "svc" and
    // 4 "test" move p from 12 to 16 to 21, where the zero byte stops the loop.
    while (p < n && q[p] != 0) {
      size_t len = q[p];
      if (!name.empty()) name += '.';
      // The min clamps a label that claims more bytes than arrived.
      name.append(reinterpret_cast<const char*>(&q[p + 1]), std::min(len, n - p - 1));
      p += len + 1;
    }
    // For svc.test p is 21, so qEnd is 26.
    size_t qEnd = p + 5;  // the zero label, type and class
    // Rejecting a truncated question also keeps the reads of q[p + 1] and q[p + 2] inside the
    // datagram.
    if (qEnd > n) continue;
    int qtype = (q[p + 1] << 8) | q[p + 2];
    bool known = name == "svc.test";
    bool answer = known && qtype == 1;
    // The reply starts as a copy of the query's header and question, so the query ID in its first
    // two bytes goes back unchanged.
    std::vector<unsigned char> r(q.begin(), q.begin() + qEnd);
    r[2] = 0x81;
    r[3] = known ? 0x80 : 0x83;  // recursion available; rcode 3 for an unknown name
    r[4] = 0, r[5] = 1;          // one question
    // The answer count is one only for an A query for svc.test; an AAAA query for it gets a
    // successful reply with no records.
    r[6] = 0, r[7] = answer ? 1 : 0;
    // No authority or additional records.
    r[8] = r[9] = r[10] = r[11] = 0;
    if (answer) {
      const unsigned char rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      r.insert(r.end(), std::begin(rr), std::end(rr));
    }
    // A failed send is ignored; the loop just waits for the next query.
    co_await sock.async_send_to(asio::buffer(r), from, kTuple);
  }
}

TEST(ResolveDirect, AsksTheGivenServer) {
  asio::io_context io;
  asio::ip::udp::socket dns(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The responder runs on the same context as the lookups, so RunUntil drives both.
  asio::co_spawn(io, dnsResponder(dns), asio::detached);
  const std::string server = "127.0.0.1:" + std::to_string(dns.local_endpoint().port());
  struct {
    std::string host;
    std::string want;  // the address, or the error text
  } cases[] = {
      {"svc.test", "127.0.0.1"},
      {"nosuch.test", "lookup nosuch.test: no such host"},
  };
  for (const auto& c : cases) {
    std::optional<Result<Addrs>> got;
    auto body = [&]() -> asio::awaitable<void> { got.emplace(co_await ResolveDirect(c.host, server)); };
    RunUntil(io, body(), [&] { return got.has_value(); });
    ASSERT_TRUE(got) << c.host;
    if (got->ok()) {
      // Exactly one address is expected, since the responder only ever returns a single A record.
      ASSERT_EQ((*got)->size(), 1u) << c.host;
      EXPECT_EQ((*got)->front().to_string(), c.want) << c.host;
    } else {
      EXPECT_EQ(got->error().text(), c.want) << c.host;
    }
  }
}

}  // namespace
}  // namespace zentu::client
