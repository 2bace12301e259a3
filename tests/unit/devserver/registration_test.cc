// Tunnel registration against the server's state: names, ports, refusals and release.
#include <gtest/gtest.h>

// Requests are written with designated initializers; the fields left out are meant empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <boost/asio/io_context.hpp>

#include "state.h"

namespace zentu::devserver {
namespace {

// The fixture's executor comes from an io_context that runs only when a test calls io.run. The
// fixed ports appear in the public URLs, and MaxTunnelsPerClient of 3 drives the too_many_tunnels
// case.
struct Fixture {
  boost::asio::io_context io;
  std::shared_ptr<State> st = std::make_shared<State>();
  Fixture() {
    st->ex = io.get_executor();
    st->httpPort = 8080;
    st->tlsPort = 8443;
    st->opt.HTTPAddr = "127.0.0.1:0";
    st->opt.TCPPortMin = st->opt.TCPPortMax = 0;
    st->opt.MaxTunnelsPerClient = 3;
  }
  // Each client is stored in st->clients under its ID, where Register and ForgetClient expect to
  // find it.
  std::shared_ptr<Client> client(const std::string& id) {
    auto c = std::make_shared<Client>();
    c->ID = id;
    st->clients[id] = c;
    return c;
  }
  proto::TunnelReply add(const std::shared_ptr<Client>& c, proto::NewTunnel req) {
    // A request that leaves Proto empty defaults to http, so the cases can leave it out.
    if (req.Proto.empty()) req.Proto = "http";
    return Register(st, c, req);
  }
};

TEST(Registration, HTTPNamesAreTakenAndFreed) {
  Fixture f;
  auto a = f.client("c-1"), b = f.client("c-2");
  // The subdomain "Demo" is lowercased into the host demo.localhost, served on the HTTP port 8080.
  auto r = f.add(a, {.Name = "web", .Subdomain = "Demo"});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.PublicURL, "http://demo.localhost:8080");
  EXPECT_EQ(r.Name, "web");
  EXPECT_FALSE(r.TunnelID.empty());

  // Subdomains compare case-insensitively, so another client asking for "demo" collides with
  // "Demo".
  auto taken = f.add(b, {.Name = "web", .Subdomain = "demo"});
  EXPECT_FALSE(taken.OK);
  EXPECT_EQ(taken.ErrorCode, "subdomain_taken");

  auto gen = f.add(b, {.Name = "x"});
  ASSERT_TRUE(gen.OK);
  EXPECT_TRUE(gen.PublicURL.ends_with(".localhost:8080")) << gen.PublicURL;

  // ForgetClient releases every route of a, so demo is free for b; a route count of 1 shows no
  // stale entry is left.
  ForgetClient(*f.st, a);
  EXPECT_TRUE(f.add(b, {.Name = "web", .Subdomain = "demo"}).OK);  // free again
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
  for (const auto& k : cases) {
    auto r = f.add(c, k.req);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.ErrorCode, k.code);
  }
  // A refused request leaves no tunnel behind.
  EXPECT_TRUE(c->Tunnels.empty());

  // The test control refuses exactly the Nth request from now on.
  f.st->controls.refuseTunnelIn = 2;
  f.st->controls.refuseTunnelCode = "quota";
  EXPECT_TRUE(f.add(c, {.Name = "1"}).OK);
  EXPECT_EQ(f.add(c, {.Name = "2"}).ErrorCode, "quota");
  EXPECT_TRUE(f.add(c, {.Name = "3"}).OK);
  EXPECT_TRUE(f.add(c, {.Name = "4"}).OK);
  EXPECT_EQ(f.add(c, {.Name = "5"}).ErrorCode, "too_many_tunnels");
}

TEST(Registration, CustomHostsPassthroughAndTCPPorts) {
  Fixture f;
  auto c = f.client("c-1");
  // A custom URL contributes only its lowercased host; scheme, port and path give way to http on
  // the HTTP port.
  EXPECT_EQ(f.add(c, {.Name = "a", .URL = "https://Shop.Example.com/x"}).PublicURL, "http://shop.example.com:8080");
  // TLS passthrough yields an https URL on the TLS port and an SNI route instead of an HTTP route.
  EXPECT_EQ(f.add(c, {.Name = "b", .TLSPassthrough = true, .CustomDomain = "secure.example.com"}).PublicURL,
            "https://secure.example.com:8443");
  EXPECT_EQ(f.st->sniRoutes.count("secure.example.com"), 1u);

  auto c2 = f.client("c-2");
  auto tcp = f.add(c2, {.Name = "db", .Proto = "tcp"});
  ASSERT_TRUE(tcp.OK) << tcp.Error;
  EXPECT_GT(tcp.RemotePort, 0);
  EXPECT_EQ(tcp.PublicURL, "tcp://localhost:" + std::to_string(tcp.RemotePort));
  // A port held by a live tunnel gives port_unavailable.
  auto again = f.add(c2, {.Name = "db2", .Proto = "tcp", .RemotePort = tcp.RemotePort});
  EXPECT_EQ(again.ErrorCode, "port_unavailable");
  ForgetClient(*f.st, c2);
  auto c3 = f.client("c-3");
  EXPECT_TRUE(f.add(c3, {.Name = "db", .Proto = "tcp", .RemotePort = tcp.RemotePort}).OK);  // freed at once
  ForgetClient(*f.st, c3);
  f.io.run();  // the accept loops end
}

}  // namespace
}  // namespace zentu::devserver
