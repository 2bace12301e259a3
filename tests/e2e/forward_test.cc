// Visitors through the dev server, zentu and the local service, all real: bodies byte for
// byte, keep-alive records, upgrades, TCP half-close, the local service down, and how a run
// reacts to the server going away, refusing, kicking and closing tunnels.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/pattern.h"
#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// Fixture for one zentu child per test, started through StartHTTP or directly, with its public URL
// and host kept for the visits that follow.
class Forward : public TunnelTest {
 protected:
  std::unique_ptr<Child> z;
  std::string url, host;

  // Starts an http tunnel to the local service's HTTP port with JSON output and a fixed subdomain,
  // putting the extra arguments after the fixed ones. A failed ASSERT here ends only this helper,
  // so the calling test goes on with an empty url and host.
  void StartHTTP(const std::string& sub, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"http", std::to_string(localHTTP), "--ui", "json", "--subdomain", sub};
    args.insert(args.end(), extra.begin(), extra.end());
    z = Zentu(args);
    url = WaitURL(*z);
    ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
    host = HostOf(url);
  }
};

// Hashes a body the same way the local service reports an upload, so the two hex strings can be
// compared.
std::string fnv(const std::string& data) {
  uint64_t h = 1469598103934665603ULL;
  // Each byte is xored in and then multiplied, and unsigned 64-bit arithmetic wraps, so any length
  // folds into one 64-bit value.
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ULL;
  char out[17];
  // %016llx always prints 16 zero-padded lowercase hex digits, and out[17] holds them plus the
  // terminating NUL.
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

TEST_F(Forward, BodiesArriveByteForByteAndEachRequestIsRecorded) {
  StartHTTP("bodies");
  EXPECT_EQ(url, "http://bodies." + server.domain + ":" + std::to_string(server.HTTPPort()));

  // 3 * 1024 * 1024 + 17 = 3,145,745 bytes, so the length does not fall on a power-of-two
  // boundary.
  const size_t big = 3 * 1024 * 1024 + 17;
  auto down = Visit(host, "/bytes/" + std::to_string(big));
  // EXPECT_TRUE with its own message prints only the received size on failure, not two
  // multi-megabyte strings.
  EXPECT_TRUE(down.out == Pattern(0, big)) << "download of " << down.out.size() << " bytes differs";
  auto chunked = Visit(host, "/chunked/100000");
  EXPECT_TRUE(chunked.out == Pattern(0, 100000));

  std::string upload = Pattern(5, 2 * 1024 * 1024);
  WriteText(dir.file("upload.bin"), upload);
  // curl adds "Expect: 100-continue" to large uploads, and the empty "Expect:" header removes it.
  // --data-binary @file sends the file's bytes unchanged.
  auto up = Visit(host, "/upload", {"-H", "Expect:", "--data-binary", "@" + dir.file("upload.bin")});
  // The service answers with the byte count, a space, the fnv hex and a newline.
  EXPECT_EQ(up.out, std::to_string(upload.size()) + " " + fnv(upload) + "\n");

  // Two requests on one visitor connection: two records; the service saw the visitor's address
  // (the dev server adds it to the first request of a connection).
  auto two = Curl({"-H", "Host: " + host, "http://" + server.http + "/echo", "--next", "-H", "Host: " + host, "-w",
                   "reused=%{num_connects}", "http://" + server.http + "/1k"});
  // --next runs the second URL as another transfer in the same curl, and -w applies only to that
  // transfer. num_connects of 0 means /1k reused the /echo connection.
  EXPECT_NE(two.out.find("reused=0"), std::string::npos) << "curl opened a second connection";
  // The 1024 'x' bytes directly followed by the marker show that the write-out belongs to the /1k
  // transfer.
  EXPECT_NE(two.out.find(std::string(1024, 'x') + "reused=0"), std::string::npos);
  // /echo reflects the request it received, so the forwarded header and Host can be read in its
  // body.
  EXPECT_NE(two.out.find("X-Forwarded-For: 127.0.0.1"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("Host: " + host), std::string::npos);

  // Waits for at least five records and then requires exactly five, so an extra record also fails:
  // /bytes, /chunked, /upload, /echo and /1k.
  ASSERT_TRUE(Child::WaitFor([&] { return RequestLines(z->Out()).size() >= 5; }, 5s)) << z->Out();
  auto lines = RequestLines(z->Out());
  ASSERT_EQ(lines.size(), 5u) << z->Out();
  // Groups: 1 method, 2 path, 3 bytes_in, 4 bytes_out, 5 the optional "from". "from" is optional
  // because only some records carry the visitor's address.
  std::regex shape(R"re(^\{"ts":"[^"]+","tunnel":"http-\d+","proto":"http","method":"(GET|POST)","path":"([^"]+)","status":200,)re"
                   R"re("dur_ms":\d+,"bytes_in":(\d+),"bytes_out":(\d+)(,"from":"127\.0\.0\.1")?\}$)re");
  std::vector<std::string> paths;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    paths.push_back(m[2]);
    if (m[2] == "/upload") {
      // Only a lower bound is checked, because bytes_in is at least the body that was sent.
      EXPECT_GE(std::stoll(m[3]), static_cast<long long>(upload.size()));
    }
    if (m[2] == "/bytes/" + std::to_string(big)) {
      EXPECT_GE(std::stoll(m[4]), static_cast<long long>(big));
    }
  }
  // The records must appear in the order the visits were made.
  EXPECT_EQ(paths, (std::vector<std::string>{"/bytes/" + std::to_string(big), "/chunked/100000", "/upload", "/echo", "/1k"}));
}

TEST_F(Forward, UpgradeCarriesBytesBothWaysAndIsRecordedOnce) {
  StartHTTP("upgrade");
  RawConn c(server.HTTPPort());
  // A raw upgrade request. The local service is expected to accept the echo-test protocol and then
  // echo bytes back.
  c.Send("GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: echo-test\r\nConnection: Upgrade\r\n\r\n");
  std::string head = c.ReadUntil("\r\n\r\n");
  // rfind(prefix, 0) == 0 is a starts-with check on the status line.
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  c.Send("ping-1234");
  EXPECT_NE(c.ReadUntil("ping-1234").find("ping-1234"), std::string::npos);
  // Half-closing the write side and reading to the end lets the upgraded connection finish on both
  // sides, which is when its single record is expected.
  c.CloseWrite();
  c.ReadToEnd();
  ASSERT_TRUE(Child::WaitFor([&] { return RequestLines(z->Out()).size() == 1; }, 5s)) << z->Out();
  std::string line = RequestLines(z->Out())[0];
  EXPECT_NE(line.find("\"path\":\"/ws\",\"status\":101,"), std::string::npos) << line;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re("bytes_in":(\d+),"bytes_out":(\d+))re")));
  // 9 is the length of "ping-1234", sent once in each direction.
  EXPECT_GE(std::stoi(m[1]), 9);
  EXPECT_GE(std::stoi(m[2]), 9);
  // After the pause the count must still be 1, so the upgrade did not produce a second record.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(RequestLines(z->Out()).size(), 1u);
}

TEST_F(Forward, TcpTunnelEchoesWithHalfClose) {
  z = Zentu({"tcp", std::to_string(localTCP), "--ui", "json"});
  url = WaitURL(*z);
  ASSERT_EQ(url.rfind("tcp://", 0), 0u) << z->Out() << z->Err();
  std::string data = Pattern(0, 300000);
  RawConn c(PortOf(url));
  c.Send(data);
  // After the write side is closed, the echo service must still return all 300,000 bytes before
  // the tunnel closes the connection.
  c.CloseWrite();
  EXPECT_TRUE(c.ReadToEnd() == data);
}

TEST_F(Forward, LocalServiceDown) {
  // The port number is copied before the local service is stopped, so the tunnels below point at a
  // port with no listener.
  int closed = localTCP;
  local.reset();  // nothing listens on either port now
  z = Zentu({"http", std::to_string(closed), "--ui", "json", "--subdomain", "down"});
  url = WaitURL(*z);
  ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
  auto r = Visit(HostOf(url), "/x", {"-i"});
  std::string target = "127.0.0.1:" + std::to_string(closed);
  // Only the prefix up to "(" is compared, because the text that follows describes the connect
  // error.
  std::string prefix = "502 — zentu không kết nối được tới " + target + " (";
  auto split = r.out.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << r.out;
  std::string body = r.out.substr(split + 4);
  EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
  // The head must match exactly, and Content-Length must equal the size of the body that was
  // received.
  EXPECT_EQ(r.out.substr(0, split + 4),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");

  // A tcp tunnel to the same closed port. A visitor connection is expected to be closed, and a
  // CONN record is written with an error from the local side.
  auto t = Zentu({"tcp", std::to_string(closed), "--ui", "json"}, "tcp");
  std::string turl = WaitURL(*t);
  ASSERT_FALSE(turl.empty()) << t->Err();
  {
    RawConn c(PortOf(turl));
    c.ReadToEnd();
  }
  ASSERT_TRUE(Child::WaitFor([&] { return !RequestLines(t->Out()).empty(); }, 5s)) << t->Out();
  EXPECT_NE(RequestLines(t->Out())[0].find(R"("proto":"tcp","method":"CONN",)"), std::string::npos);
  EXPECT_NE(RequestLines(t->Out())[0].find(R"("err":"local: )"), std::string::npos) << t->Out();
}

TEST_F(Forward, ServerRestartIsFollowedByReconnection) {
  StartHTTP("again");
  // Stopping the dev server must put the run into reconnecting before the server is started again.
  server.Stop();
  ASSERT_TRUE(z->WaitOut("status: reconnecting")) << z->Out();
  server.Start();
  std::string out;
  ASSERT_TRUE(Child::WaitFor(
      [&] {
        out = z->Out();
        // The last "online" must come after the first "reconnecting". For example, online at 10,
        // reconnecting at 50 and online again at 90 gives 90 > 50. While only the first online
        // exists, 10 > 50 is false.
        return out.rfind("status: online") > out.find("status: reconnecting");
      },
      20s))
      << out;
  // The same host must work again after the reconnection.
  EXPECT_EQ(Visit(host, "/1k").out, std::string(1024, 'x'));
}

TEST_F(Forward, RefusedTunnelEndsTheRunWithItsError) {
  // The dev server refuses the first tunnel it is asked for, with code "quota" and the message "no
  // more tunnels" (%20 is a space).
  server.Admin("/refuse-tunnel?nth=1&code=quota&message=no%20more%20tunnels");
  z = Zentu({"http", std::to_string(localHTTP), "--ui", "plain", "--subdomain", "refused"});
  // A refused tunnel ends the run with status 1, and stderr reads "error: <code>: tunnel "<name>":
  // <message>".
  EXPECT_EQ(z->Wait(), 1);
  EXPECT_NE(z->Err().find("error: quota: tunnel \"http-" + std::to_string(localHTTP) + "\": no more tunnels"),
            std::string::npos)
      << z->Err();
}

TEST_F(Forward, KickAndClosedTunnelsEndTheRun) {
  StartHTTP("kicked");
  server.Admin("/kick?reason=maintenance");
  EXPECT_EQ(z->Wait(), 1);
  EXPECT_NE(z->Err().find("kicked: maintenance"), std::string::npos) << z->Err();

  // A second run replaces z. Closing one tunnel by name must also end the run, with the reason in
  // parentheses.
  StartHTTP("closing");
  server.Admin("/close-tunnel?name=http-" + std::to_string(localHTTP) + "&reason=ttl");
  EXPECT_EQ(z->Wait(), 1);
  EXPECT_NE(z->Err().find("kicked: "), std::string::npos) << z->Err();
  EXPECT_NE(z->Err().find("(ttl)"), std::string::npos) << z->Err();
}

// A hostile server and visitor: a kick reason with an OSC title sequence and a path with a C1
// control and an invalid byte reach the terminal only as replacement characters.
TEST_F(Forward, PeerTextsReachTheTerminalCleaned) {
  z = Zentu({"http", std::to_string(localHTTP), "--ui", "plain", "--subdomain", "hostile"});
  url = WaitURL(*z);
  ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
  {
    RawConn c(server.HTTPPort());
    // The literal is split after \x9b because a hex escape takes every hex digit that follows it,
    // and "31" would otherwise become part of the escape. \xc2\x9b is the UTF-8 encoding of a C1
    // control, and \xff is never valid UTF-8.
    c.Send("GET /a\xc2\x9b" "31m\xff HTTP/1.1\r\nHost: " + HostOf(url) + "\r\nConnection: close\r\n\r\n");
    c.ReadToEnd();
  }
  // Each bad sequence shows up as one U+FFFD in the printed path, while "31m" stays as it is.
  ASSERT_TRUE(z->WaitOut("/a\uFFFD31m\uFFFD")) << z->Out();
  // The kick reason is percent-encoded. The expected line below shows its two control bytes each
  // replaced by U+FFFD, while "]0;PWNED" passes through.
  server.Admin("/kick?reason=%1B%5D0%3BPWNED%07");
  EXPECT_EQ(z->Wait(), 1);
  EXPECT_NE(z->Err().find("kicked: \uFFFD]0;PWNED\uFFFD\n"), std::string::npos) << z->Err();
  for (const std::string& text : {z->Out(), z->Err()}) {
    // No ESC or BEL byte, no raw C1 sequence and no 0xFF byte may appear anywhere in either
    // stream.
    EXPECT_EQ(text.find_first_of("\x1b\a"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_EQ(text.find('\xff'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zentu::testing
