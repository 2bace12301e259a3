// Tunnel registration against the server's state: names, ports, refusals and release.
#include <gtest/gtest.h>

// Requests are written with designated initializers; the fields left out are meant empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cstdio>

#include "server/state.h"

namespace zentu::server {
namespace {

// Every token is accepted; the Nth registration from now can be refused.
struct TestHooks : Hooks {
  // Counts down on each RefuseTunnel call. The call that takes it from 1 to 0 is refused; at zero
  // or below nothing is refused.
  long long refuseIn = 0;
  std::optional<ClientPolicy> Authenticate(const std::string&) override { return ClientPolicy{}; }
  std::optional<proto::TunnelReply> RefuseTunnel(const proto::NewTunnel& req) override {
    // Decrements only while positive. With refuseIn = 2 the first call leaves 1 and passes, the
    // second reaches 0 and is refused, and every later call passes.
    if (!(refuseIn > 0 && --refuseIn == 0)) return std::nullopt;
    proto::TunnelReply r;
    // Only the error code is set; the tests read the refusal through it.
    r.ErrorCode = "quota";
    return r;
  }
};

// Builds a State on an io_context that is not run until a test asks. HTTP is on 8080 and TLS on
// 8443, and both appear in the public URLs; each client may hold at most three tunnels.
struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<State> st = std::make_shared<State>();
  std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();
  Fixture() {
    st->ex = io.get_executor();
    st->hooks = hooks;
    st->httpPort = 8080;
    st->tlsPort = 8443;
    // With this 0 to 0 range a TCP request in these tests still gets a port above zero;
    // TCPPortsFollowTheServersRange sets its own range instead.
    st->cfg.TCPPortMin = st->cfg.TCPPortMax = 0;
    st->cfg.MaxTunnelsPerClient = 3;
  }
  // Puts the client into the state's client map under id. The default policy allows any domain, so
  // name permissions do not interfere with the other checks.
  std::shared_ptr<Client> client(const std::string& id, ClientPolicy policy = {.AnyDomain = true}) {
    auto c = std::make_shared<Client>();
    c->ID = id;
    c->Policy = std::move(policy);
    st->clients[id] = c;
    return c;
  }
  proto::TunnelReply add(const std::shared_ptr<Client>& c, proto::NewTunnel req) {
    // Requests default to http, so each case spells out only the field it tests.
    if (req.Proto.empty()) req.Proto = "http";
    return Register(st, c, req);
  }
};

// Subdomains match regardless of case and are shown lower-cased. A name held by one client is
// refused to another, a request without a subdomain gets a generated one, and ForgetClient frees
// the name.
TEST(Registration, HTTPNamesAreTakenAndFreed) {
  Fixture f;
  auto a = f.client("c-1"), b = f.client("c-2");
  auto r = f.add(a, {.Name = "web", .Subdomain = "Demo"});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.PublicURL, "http://demo.localhost:8080");
  EXPECT_EQ(r.Name, "web");
  EXPECT_FALSE(r.TunnelID.empty());

  auto taken = f.add(b, {.Name = "web", .Subdomain = "demo"});
  EXPECT_FALSE(taken.OK);
  EXPECT_EQ(taken.ErrorCode, "subdomain_taken");

  auto gen = f.add(b, {.Name = "x"});
  ASSERT_TRUE(gen.OK);
  EXPECT_TRUE(gen.PublicURL.ends_with(".localhost:8080")) << gen.PublicURL;

  ForgetClient(*f.st, a);
  EXPECT_TRUE(f.add(b, {.Name = "web", .Subdomain = "demo"}).OK);  // free again
  // Exactly one route for the host, so the route of the forgotten client is not left next to the
  // new one.
  EXPECT_EQ(f.st->httpRoutes.count("demo.localhost"), 1u);
}

TEST(Registration, RefusalsCarryCodes) {
  Fixture f;
  auto c = f.client("c-1");
  struct Case {
    proto::NewTunnel req;
    std::string code;
  } cases[] = {
      {{.Name = "a", .Proto = "udp"}, "invalid_proto"},
      {{.Name = "a", .Subdomain = "no_way"}, "invalid_subdomain"},
      {{.Name = "a", .BasicAuth = "nocolon"}, "invalid_basic_auth"},
      {{.Name = "a", .BasicAuth = "@stored"}, "secret_unsupported"},
      {{.Name = "a", .IPPolicy = "office"}, "ip_policy_unsupported"},
      {{.Name = "a", .AllowIPs = {"10.0.0.0/99"}}, "invalid_allow_ips"},
      {{.Name = "a", .URL = "ftp://x"}, "invalid_url"},
  };
  // Each malformed field yields its own error code, and no refused request leaves a tunnel behind
  // on the client.
  for (const auto& k : cases) {
    auto r = f.add(c, k.req);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.ErrorCode, k.code);
  }
  EXPECT_TRUE(c->Tunnels.empty());

  // The test control refuses exactly the Nth request from now on.
  f.hooks->refuseIn = 2;
  // With refuseIn = 2, call 1 passes, call 2 is refused by the hook, and calls 3 and 4 pass.
  // Tunnels 1, 3 and 4 fill the limit of three, so call 5 gets too_many_tunnels: a hook refusal
  // takes no slot.
  EXPECT_TRUE(f.add(c, {.Name = "1"}).OK);
  EXPECT_EQ(f.add(c, {.Name = "2"}).ErrorCode, "quota");
  EXPECT_TRUE(f.add(c, {.Name = "3"}).OK);
  EXPECT_TRUE(f.add(c, {.Name = "4"}).OK);
  EXPECT_EQ(f.add(c, {.Name = "5"}).ErrorCode, "too_many_tunnels");
}

TEST(Registration, CustomHostsPassthroughAndTCPPorts) {
  Fixture f;
  auto c = f.client("c-1");
  // A tunnel named by URL takes the lower-cased host with the HTTP port, without its scheme or
  // path. A passthrough tunnel takes the TLS port and adds an SNI route for its custom domain.
  EXPECT_EQ(f.add(c, {.Name = "a", .URL = "https://Shop.Example.com/x"}).PublicURL, "http://shop.example.com:8080");
  EXPECT_EQ(f.add(c, {.Name = "b", .TLSPassthrough = true, .CustomDomain = "secure.example.com"}).PublicURL,
            "https://secure.example.com:8443");
  EXPECT_EQ(f.st->sniRoutes.count("secure.example.com"), 1u);

  auto c2 = f.client("c-2");
  auto tcp = f.add(c2, {.Name = "db", .Proto = "tcp"});
  ASSERT_TRUE(tcp.OK) << tcp.Error;
  EXPECT_GT(tcp.RemotePort, 0);
  EXPECT_EQ(tcp.PublicURL, "tcp://localhost:" + std::to_string(tcp.RemotePort));
  // A second request for a port that is already bound fails. After ForgetClient the same port can
  // be taken again by another client.
  auto again = f.add(c2, {.Name = "db2", .Proto = "tcp", .RemotePort = tcp.RemotePort});
  EXPECT_EQ(again.ErrorCode, "port_unavailable");
  ForgetClient(*f.st, c2);
  auto c3 = f.client("c-3");
  EXPECT_TRUE(f.add(c3, {.Name = "db", .Proto = "tcp", .RemotePort = tcp.RemotePort}).OK);  // freed at once
  ForgetClient(*f.st, c3);
  // Runs the queued work so the listeners closed by ForgetClient finish before the fixture is
  // destroyed.
  f.io.run();  // the accept loops end
}

// Min and max of -1 leave TCP unavailable. With a 20000 to 20999 range and AnyRequestedPort off, a
// requested port below or above the range is refused.
TEST(Registration, TCPPortsFollowTheServersRange) {
  struct Case {
    int min, max;
    bool anyRequested;
    int want;
    std::string code;
  } cases[] = {
      {-1, -1, false, 0, "tcp_unavailable"},
      {20000, 20999, false, 22, "port_unavailable"},
      {20000, 20999, false, 30000, "port_unavailable"},
  };
  for (const auto& k : cases) {
    // A fresh fixture for each case keeps one case's ports and clients away from the next.
    Fixture f;
    f.st->cfg.TCPPortMin = k.min;
    f.st->cfg.TCPPortMax = k.max;
    f.st->cfg.AnyRequestedPort = k.anyRequested;
    auto r = f.add(f.client("c-1"), {.Name = "db", .Proto = "tcp", .RemotePort = k.want});
    EXPECT_EQ(r.ErrorCode, k.code) << k.min << " " << k.want;
  }
}

// Named clients keep the names they were given, across a restart of the server (a new book
// on the same file); policies limit what a client may ask for.
TEST(Registration, StickyNamesAndPolicies) {
  // The file name carries the process id, and any file left by an earlier run is removed before
  // the book is opened.
  std::string dir = ::testing::TempDir() + "/names-" + std::to_string(::getpid());
  std::string path = dir + "-names.json";
  std::remove(path.c_str());
  {
    // The first server gives alice the subdomain shop and a generated name, then forgets her.
    // Flush writes the book to disk before the scope ends.
    Fixture f;
    f.st->names = NameBook::Open(path, 4).value();
    auto alice = f.client("c-1", {.Name = "alice"});
    auto r = f.add(alice, {.Name = "web", .Subdomain = "shop"});
    ASSERT_TRUE(r.OK) << r.Error;
    auto gen = f.add(alice, {.Name = "gen"});
    ASSERT_TRUE(gen.OK);
    ForgetClient(*f.st, alice);
    ASSERT_TRUE(f.st->names->Flush());
  }
  Fixture f;
  f.st->names = NameBook::Open(path, 4).value();
  // The reopened book still names alice as the holder of shop.localhost, though no client is
  // connected.
  EXPECT_EQ(f.st->names->Holder("shop.localhost"), "alice");
  // bob may ask only for the api subdomain. Another subdomain or a custom domain is refused as not
  // allowed, and shop is refused as taken; api and a generated name pass.
  auto bob = f.client("c-2", {.Name = "bob", .Subdomains = {"api"}});
  struct Case {
    proto::NewTunnel req;
    std::string code;
  } cases[] = {
      {{.Name = "a", .Subdomain = "shop"}, "subdomain_taken"},
      {{.Name = "a", .Subdomain = "blog"}, "name_not_allowed"},
      {{.Name = "a", .CustomDomain = "bob.example.org"}, "name_not_allowed"},
      {{.Name = "a", .Subdomain = "api"}, ""},
      {{.Name = "a"}, ""},  // a generated name needs no permission
  };
  for (const auto& k : cases) {
    auto r = f.add(bob, k.req);
    EXPECT_EQ(r.ErrorCode, k.code) << k.req.Subdomain << k.req.CustomDomain;
  }
  auto taken = f.add(bob, {.Name = "a", .Subdomain = "shop"});
  // The refusal text names the full host: the subdomain plus the localhost base.
  EXPECT_EQ(taken.Error, "shop.localhost is already in use");
  auto alice = f.client("c-3", {.Name = "alice"});
  // A new client id with the policy name alice gets shop back, because the book records the host
  // against the name, not the connection.
  EXPECT_TRUE(f.add(alice, {.Name = "web", .Subdomain = "shop"}).OK);  // its own again
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zentu::server
