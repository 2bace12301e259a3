// The local inspector of a run, against the dev server and the local service: the tunnel list,
// captured webhooks with both bodies, replays seen by the service, truncation, the Host and
// Origin refusals, the event stream and the metrics page.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/base64.h"
#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture for one zentu run with the local inspector on an ephemeral loopback port, plus curl
// helpers that talk to the inspector's JSON API.
class Inspect : public TunnelTest {
 protected:
  std::unique_ptr<Child> z;
  std::string url, host, api;  // public URL, its host, the inspector's base URL

  void Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"http", std::to_string(localHTTP), "--ui", "json", "--inspect", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    z = Zentu(args);
    url = WaitURL(*z);
    ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
    host = HostOf(url);
    api = z->WaitOutGroup(std::regex(R"re("event":"inspect: (http://127\.0\.0\.1:\d+)")re"), 10s);
    ASSERT_FALSE(api.empty()) << z->Out();
  }

  // curl against the inspector; the status code is the last line of the result.
  std::pair<int, std::string> Call(std::vector<std::string> args) const {
    // A newline and the status code are appended after the body. For example, `{"a":1}` plus
    // "\n200" splits at the last newline into {200, `{"a":1}`}, and an empty body gives an empty
    // string.
    args.insert(args.begin(), {"-w", "\n%{http_code}"});
    auto r = Curl(args);
    auto nl = r.out.rfind('\n');
    return {std::stoi(r.out.substr(nl + 1)), r.out.substr(0, nl)};
  }
  // Bad JSON does not throw, because parse is called with exceptions off and returns a discarded
  // value. A non-200 status is reported by the EXPECT.
  json Get(const std::string& path) const {
    auto [code, body] = Call({api + path});
    EXPECT_EQ(code, 200) << path << ": " << body;
    return json::parse(body, nullptr, false);
  }
  // Sends a replay to /api/requests/http as JSON. The extra curl arguments go before the URL, so
  // they can add headers.
  std::pair<int, std::string> Post(const std::string& body, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(api + "/api/requests/http");
    return Call(args);
  }
  // The captured requests once there are `n`.
  json WaitRequests(size_t n) const {
    json list;
    // The result of WaitFor is ignored, so after 10 s the last list is returned even if it is
    // shorter. Callers check the size themselves.
    Child::WaitFor(
        [&] {
          list = Get("/api/requests/http")["requests"];
          return list.size() >= n;
        },
        10s);
    return list;
  }
  // A field that does not decode as base64 becomes "?", so it fails the comparison instead of
  // throwing.
  static std::string Body(const json& side) { return Base64Decode(side["body"].get<std::string>()).value_or("?"); }
};

TEST_F(Inspect, ListsTunnelsCapturesWebhooksAndReplaysThem) {
  Start();
  auto tunnels = Get("/api/tunnels")["tunnels"];
  ASSERT_EQ(tunnels.size(), 1u) << tunnels;
  EXPECT_EQ(tunnels[0]["public_url"], url);
  EXPECT_EQ(tunnels[0]["proto"], "http");
  EXPECT_EQ(tunnels[0]["remote"], "local");
  EXPECT_EQ(tunnels[0]["local_addr"], "127.0.0.1:" + std::to_string(localHTTP));

  const std::string payload = R"({"event":"paid","n":1})";
  auto hook = Visit(host, "/hook?x=1", {"-H", "Content-Type: application/json", "-H", "Authorization: Bearer s3cret",
                                        "-H", "X-Dup: a", "-H", "X-Dup: b", "--data-binary", payload});
  // The local service prints method, URI and body length for each hook it receives, which shows
  // the visit reached it.
  ASSERT_TRUE(local->WaitOut("hook POST /hook?x=1 " + std::to_string(payload.size())));
  auto list = WaitRequests(1);
  ASSERT_EQ(list.size(), 1u);
  json e = list[0];
  EXPECT_EQ(e["tunnel_name"], "http-" + std::to_string(localHTTP));
  EXPECT_FALSE(e.contains("replay_of"));
  EXPECT_TRUE(std::regex_match(e["start"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")));
  EXPECT_EQ(e["request"]["method"], "POST");
  EXPECT_EQ(e["request"]["uri"], "/hook?x=1");
  EXPECT_EQ(e["request"]["proto"], "HTTP/1.1");
  EXPECT_EQ(Body(e["request"]), payload);
  EXPECT_EQ(e["request"]["truncated"], false);
  // The Authorization value is masked as "***" in the capture, while repeated X-Dup headers are
  // kept as an array in arrival order.
  EXPECT_EQ(e["request"]["headers"]["Authorization"], json::array({"***"}));
  EXPECT_EQ(e["request"]["headers"]["X-Dup"], json::array({"a", "b"}));
  EXPECT_EQ(e["response"]["status_code"], 200);
  // The captured response body and its size must equal what the visitor received.
  EXPECT_EQ(Body(e["response"]), hook.out);
  EXPECT_EQ(e["response"]["body_size"], hook.out.size());

  std::string id = e["id"];
  EXPECT_EQ(Get("/api/requests/http/" + id)["id"], id);
  // An unknown id gives 404 with a JSON body that has an "error" key.
  auto [missing, why] = Call({api + "/api/requests/http/nosuch"});
  EXPECT_EQ(missing, 404);
  EXPECT_TRUE(json::parse(why, nullptr, false).contains("error")) << why;

  // A plain replay and one with edits both reach the service.
  auto [c1, r1] = Post(R"({"id":")" + id + R"("})");
  // A plain replay is answered with 201, and the service must see the same method, URI and body
  // length again.
  ASSERT_EQ(c1, 201) << r1;
  EXPECT_TRUE(local->WaitOut("hook POST /hook?x=1 " + std::to_string(payload.size())));
  std::string edited = "edited body";
  // An edited replay overrides the method, URI and headers, and sends a base64 body. The service
  // shows the new values, and X-Edit appears as edit=yes.
  auto [c2, r2] = Post(R"({"id":")" + id + R"(","method":"PUT","uri":"/hook/2","headers":{"X-Edit":["yes"]},"body":")" +
                       Base64Encode(edited) + R"("})");
  ASSERT_EQ(c2, 201) << r2;
  EXPECT_TRUE(local->WaitOut("hook PUT /hook/2 " + std::to_string(edited.size())));
  EXPECT_TRUE(local->WaitOut("edit=yes"));
  // The new entry's id comes from the replay's response, and the entry links back through
  // replay_of.
  json second = Get("/api/requests/http/" + json::parse(r2)["id"].get<std::string>());
  EXPECT_EQ(second["replay_of"], id);
  EXPECT_EQ(Body(second["request"]), edited);
  EXPECT_EQ(second["response"]["status_code"], 200);
  // limit=1 returns the newest entry first, which here is the edited replay.
  EXPECT_EQ(Get("/api/requests/http?limit=1")["requests"][0]["id"], second["id"]);

  // Refusals: bad JSON, bad base64, unknown id.
  EXPECT_EQ(Post("{nope").first, 400);
  // "***" is not valid base64, so the request is refused with 400. An id that was never captured
  // gets 404.
  EXPECT_EQ(Post(R"({"id":")" + id + R"(","body":"***"})").first, 400);
  EXPECT_EQ(Post(R"({"id":"424242"})").first, 404);

  // DELETE empties the capture list with 204 and no body.
  auto [del, delBody] = Call({"-X", "DELETE", api + "/api/requests/http"});
  EXPECT_EQ(del, 204);
  EXPECT_TRUE(Get("/api/requests/http")["requests"].empty());
}

TEST_F(Inspect, KeepsBodiesUpToTheLimit) {
  // Writes a config with the single remote "local" and a body limit of 1024 bytes for the
  // inspector.
  WriteZentuConfig(dir, {{"local", &server}}, "local", "inspect_body_limit: 1024\n");
  Start();
  std::string big(5000, 'b');
  Visit(host, "/hook", {"--data-binary", big});
  Visit(host, "/bytes/100000");
  auto list = WaitRequests(2);
  ASSERT_EQ(list.size(), 2u);
  // The newest entry comes first: list[0] is the /bytes download and list[1] is the earlier
  // upload.
  json down = list[0], up = list[1];
  EXPECT_EQ(up["request"]["truncated"], true);
  EXPECT_EQ(up["request"]["body_size"], 5000);
  // Only the first 1024 bytes are kept, while body_size records the full 5000.
  EXPECT_EQ(Body(up["request"]), big.substr(0, 1024));
  EXPECT_EQ(down["response"]["truncated"], true);
  EXPECT_EQ(down["response"]["body_size"], 100000);
  EXPECT_EQ(Body(down["response"]).size(), 1024u);

  std::string id = up["id"];
  // Replaying a truncated request without a body is refused with 409. Supplying a body field, here
  // empty, is accepted with 201.
  EXPECT_EQ(Post(R"({"id":")" + id + R"("})").first, 409);
  EXPECT_EQ(Post(R"({"id":")" + id + R"(","body":""})").first, 201);
}

TEST_F(Inspect, RefusesForeignHostsAndOrigins) {
  Start();
  Visit(host, "/hook", {"--data-binary", "x"});
  std::string id = WaitRequests(1)[0]["id"];
  // The inspector's port is everything after the last ':' of its base URL.
  std::string port = api.substr(api.rfind(':') + 1);

  // A foreign Host is refused with 403 on API paths and on the page. localhost with the right port
  // is accepted.
  EXPECT_EQ(Call({"-H", "Host: evil.example", api + "/api/tunnels"}).first, 403);
  EXPECT_EQ(Call({"-H", "Host: evil.example:" + port, api + "/"}).first, 403);
  EXPECT_EQ(Call({"-H", "Host: localhost:" + port, api + "/api/tunnels"}).first, 200);

  std::string replay = R"({"id":")" + id + R"("})";
  EXPECT_EQ(Post(replay, {"-H", "Origin: http://evil.example"}).first, 403);
  EXPECT_EQ(Post(replay, {"-H", "Origin: http://127.0.0.1"}).first, 403);
  // A POST without the application/json content type is refused with 403 even when it has no
  // Origin.
  EXPECT_EQ(Call({"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", replay, api + "/api/requests/http"}).first,
            403);
  EXPECT_EQ(Call({"-X", "DELETE", "-H", "Origin: http://evil.example", api + "/api/requests/http"}).first, 403);
  // None of the refused calls replayed or deleted anything, so the single capture is still there.
  EXPECT_EQ(Get("/api/requests/http")["requests"].size(), 1u) << "nothing replayed, nothing deleted";
  EXPECT_EQ(Post(replay, {"-H", "Origin: " + api}).first, 201);

  // Bodies sent to the API are read up to 1 MiB.
  WriteText(dir.file("big.json"), std::string(900 * 1024, ' ') + "{");
  EXPECT_EQ(Post("@" + dir.file("big.json")).first, 400);
  // 2 << 20 is 2 MiB, which is over the limit and gets 413.
  WriteText(dir.file("huge.json"), std::string(2 << 20, ' '));
  EXPECT_EQ(Post("@" + dir.file("huge.json")).first, 413);
}

TEST_F(Inspect, StreamsEventsAndServesMetrics) {
  Start();
  ProcessOptions opts;
  // no_proxy "*" makes curl bypass any proxy set in the environment. -N turns off output
  // buffering, and --max-time 20 puts a limit on the stream.
  opts.env = {{"no_proxy", "*"}};
  Child events("/usr/bin/curl", {"-sN", "--max-time", "20", api + "/api/events"}, opts, dir.path(), "events");
  // ": ready" is a comment line in the event stream. It shows the stream is open before the visit
  // is made.
  ASSERT_TRUE(events.WaitOut(": ready")) << events.Err();
  Visit(host, "/hook", {"--data-binary", "hello"});
  ASSERT_TRUE(events.WaitOut("event: request\ndata: {\"id\":")) << events.Out();
  EXPECT_EQ(events.Out().find("\"body\":"), std::string::npos) << "events carry no bodies";

  // A small reader of the text format: every sample belongs to a declared family, and the
  // histogram's buckets grow.
  auto [code, text] = Call({api + "/metrics"});
  ASSERT_EQ(code, 200);
  std::map<std::string, std::string> types;
  std::map<std::string, double> samples;
  // A "# TYPE" line gives a family name and its type, and each sample must belong to a family
  // declared before it.
  std::regex typeLine(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram))");
  // Groups: 1 name, 2 the optional label set, 5 the value.
  std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_]+="(\\.|[^"\\])*",?)*\})? (\S+))");
  std::istringstream in(text);
  std::string line;
  double lastBucket = -1;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.starts_with("# HELP ")) continue;
    if (std::regex_match(line, m, typeLine)) {
      types[m[1]] = m[2];
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, sample)) << "bad line: " << line;
    // A histogram's _bucket, _sum and _count series are checked against the family name with the
    // suffix removed.
    std::string name = m[1], family = std::regex_replace(name, std::regex("_(bucket|sum|count)$"), "");
    ASSERT_TRUE(types.count(name) || (types.count(family) && types[family] == "histogram")) << line;
    // "+Inf", used for the last bucket, is mapped to "inf" before stod.
    double v = std::stod(m[5].str() == "+Inf" ? "inf" : m[5].str());
    // Each value is stored under its name plus labels, which is the line up to its last space.
    samples[line.substr(0, line.rfind(' '))] = v;
    // Bucket counts are cumulative, so each must be at least the one before.
    if (name.ends_with("_bucket")) {
      EXPECT_GE(v, lastBucket) << line;
      lastBucket = v;
    }
  }
  std::string tunnel = "http-" + std::to_string(localHTTP);
  // operator[] gives 0 for a missing key, so a missing series fails these checks as a wrong value.
  EXPECT_EQ(samples["zentu_up"], 1);
  EXPECT_EQ(samples["zentu_requests_total{tunnel=\"" + tunnel + "\",code=\"2xx\"}"], 1);
  EXPECT_EQ(samples["zentu_request_duration_seconds_count{tunnel=\"" + tunnel + "\"}"], 1);
  EXPECT_EQ(samples["zentu_tunnel_info{tunnel=\"" + tunnel + "\",proto=\"http\",public_url=\"" + url + "\"}"], 1);
  EXPECT_GT(samples["zentu_bytes_total{tunnel=\"" + tunnel + "\",direction=\"out\"}"], 0);
  EXPECT_TRUE(samples.count("zentu_reconnects_total"));
  EXPECT_TRUE(samples.count("zentu_rtt_seconds"));

  // An open event stream does not hold up the end of the run.
  z->Signal(SIGINT);
  auto status = z->Wait(10s);
  ASSERT_TRUE(status.has_value()) << "zentu did not end";
  EXPECT_EQ(*status, 0) << z->Err();
  EXPECT_TRUE(events.Wait(5s).has_value()) << "the event stream was not closed";
}

TEST_F(Inspect, OnlyLoopbackAddressesAndABusyOneIsSkipped) {
  // This runs to completion. A non-loopback address is a usage error with status 2, and no tunnel
  // is needed for it.
  auto bad = RunProcess(ZENTU_BIN, {"http", std::to_string(localHTTP), "--ui", "plain", "--inspect", "10.0.0.1:4040"},
                        ProcessOptions{ZentuEnv(dir)});
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.err.find("inspect: 10.0.0.1:4040: only a loopback host:port is accepted"), std::string::npos) << bad.err;

  // sin_port is zero from the value-initialised struct, so bind picks a free loopback port. listen
  // keeps it busy, and getsockname reads the port back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string busy = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // A busy inspector address only produces a warning. The tunnel still comes online, and no
  // "inspect: http" line is printed.
  z = Zentu({"http", std::to_string(localHTTP), "--ui", "plain", "--inspect", busy});
  EXPECT_FALSE(WaitURL(*z).empty()) << z->Out() << z->Err();
  EXPECT_TRUE(z->WaitErr("WARNING: the local inspector is not running: inspect: " + busy)) << z->Err();
  EXPECT_EQ(z->Out().find("inspect: http"), std::string::npos) << z->Out();
  close(fd);
}

// The page in a real browser, read after its scripts ran: the request made before it loaded,
// one made while it is open (through the event stream), and Replay's new entry.
TEST_F(Inspect, PageShowsRequestsLiveAndReplays) {
  const std::string chromium = "/usr/bin/chromium";
  // Without the chromium binary this test is skipped.
  if (access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  Start();
  Visit(host, "/hook/before", {"--data-binary", "x"});
  ASSERT_EQ(WaitRequests(1).size(), 1u);

  ProcessOptions opts;
  // HOME and the user data directory point into the test's directory, so chromium writes its
  // profile there.
  opts.env = {{"HOME", dir.path()}};
  // --remote-debugging-port=0 picks a free port, and chromium prints the DevTools WebSocket URL on
  // stderr, which is read below.
  Child browser(chromium,
                {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--remote-debugging-port=0",
                 "--remote-debugging-address=127.0.0.1", "--user-data-dir=" + dir.file("chromium"), "about:blank"},
                opts, dir.path(), "chromium");
  std::string ws;
  std::regex listening(R"(DevTools listening on (ws://\S+))");
  Child::WaitFor(
      [&] {
        std::smatch m;
        std::string err = browser.Err();
        if (std::regex_search(err, m, listening)) ws = m[1];
        return !ws.empty();
      },
      30s);
  ASSERT_FALSE(ws.empty()) << browser.Err();

  ProcessOptions py;
  py.timeout = std::chrono::seconds(60);
  // The script drives the page over the DevTools socket, using the inspector page, the dev
  // server's HTTP address and the tunnel host. Its exit status is the result, with a 60 s limit.
  auto r = RunProcess("/usr/bin/python3", {INSPECT_PAGE, ws, api + "/", "http://" + server.http, host}, py);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // SIGKILL ends the browser once the script is done.
  browser.Signal(SIGKILL);
}

}  // namespace
}  // namespace zentu::testing
