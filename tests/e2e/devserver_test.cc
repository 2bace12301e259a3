// The dev server's own side of the path, with the real zentu binary and the dev server's
// demo app as the local service: Host routing, basic_auth, X-Forwarded-For on a keep-alive
// visitor connection, 404 for unknown hosts, the events log, and names freed when the
// client goes away.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/dev_server.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

TEST(DevServer, VisitorsAreCheckedRoutedAndTheNameIsFreedAfterTheClient) {
  TempDir dir;
  DevServer srv(dir);
  Child app(ZENTU_DEVSERVER_BIN, {"demo-app", "127.0.0.1:0"}, {}, dir.path(), "app");
  ASSERT_TRUE(app.WaitOut("ready\n")) << app.Err();
  std::string appOut = app.Out();
  std::string appPort = appOut.substr(appOut.find(':') + 1, appOut.find('\n') - appOut.find(':') - 1);

  WriteZentuConfig(dir, {{"dev", &srv}}, "dev");
  ProcessOptions opts;
  opts.env = ZentuEnv(dir);
  Child z(ZENTU_BIN, {"http", appPort, "--ui", "json", "--subdomain", "keep", "--auth", "u:p"}, opts, dir.path(),
          "zentu");
  ASSERT_TRUE(Child::WaitFor([&] { return srv.AdminGet("/state").find("keep.localhost") != std::string::npos; }, 20s))
      << z.Out() << z.Err();
  std::string base = "http://keep.localhost:" + std::to_string(srv.HTTPPort());

  EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/"}).out, "401");
  // Two requests on one connection: both reach the app, the first with the visitor's address
  // appended to the X-Forwarded-For it sent.
  auto two = Curl({"-u", "u:p", "-H", "X-Forwarded-For: 10.9.9.9", "-w", "[connects %{num_connects}]", base + "/a?x=1",
                   base + "/b"});
  EXPECT_NE(two.out.find("GET /a?x=1 HTTP/1.1"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("X-Forwarded-For: 10.9.9.9, 127.0.0.1"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("GET /b HTTP/1.1"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("[connects 0]"), std::string::npos) << two.out;  // the second reused the first connection
  EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "http://nobody.localhost:" + std::to_string(srv.HTTPPort())}).out,
            "404");

  std::string events = srv.AdminGet("/events");
  EXPECT_NE(events.find("\"event\":\"hello\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"data\":{\"name\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"subdomain\":\"keep\""), std::string::npos) << events;

  z.Signal(SIGTERM);
  EXPECT_TRUE(z.Wait().has_value());
  EXPECT_TRUE(Child::WaitFor([&] { return srv.AdminGet("/state").find("\"clients\":[]") != std::string::npos; }, 10s));
  EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/"}).out, "404");
}

}  // namespace
}  // namespace zentu::testing
