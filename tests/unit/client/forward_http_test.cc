// HTTP forwarding end to end on loopback: a visitor's data stream through the forwarder to
// a local HTTP service and back, byte for byte.
#include <gtest/gtest.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "forward_fixture.h"

namespace zentu::client {
namespace {

using namespace fwdtest;
namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;

// A local HTTP service: parses each request (keeping every byte it received) and answers
// with what `respond` makes of it.
struct HttpLocal {
  // Every byte the service read, on all its connections, in the order it came. Tests compare it
  // with what visitors sent to show the forwarder neither adds nor drops bytes.
  std::string raw;
  // The default answer echoes method, target and body, so each visitor can tell which request was
  // answered. For example, GET /a with no body gives the body "GET /a " (7 bytes) and
  // Content-Length: 7.
  std::function<std::string(const HttpRequest&)> respond = [](const HttpRequest& r) {
    std::string body = std::string(r.method_string()) + " " + std::string(r.target()) + " " + r.body();
    return "HTTP/1.1 200 OK\r\nX-Srv: 1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  bool closeAfterOne = false;  // hang up after the first answer, as a service ending keep-alive does
  int ended = 0;               // connections that saw their end
  std::string holdTarget;      // a request for this target is answered only once `released`
  // held is set once the held request has been parsed, so a test knows its connection is busy.
  // released is polled every 2 ms to let it go on.
  bool held = false, released = false;

  // Each connection runs this loop, with one parser per request. Bytes read past a request's end
  // stay in pending for the next one. The loop ends on a parse error, a read error or EOF, or an
  // answer that does not keep the connection alive. After that, ended is counted and the socket
  // goes away with the coroutine.
  LocalService::Handler handler() {
    return [this](tcp::socket s) -> asio::awaitable<void> {
      std::string pending;
      std::vector<char> buf(64 * 1024);
      for (bool more = true; more;) {
        // A beast parser takes one message, so each request gets a fresh one. Anything left after
        // the previous request is fed from pending first.
        http::request_parser<http::string_body> p;
        // With no cap on body size, a large body is not refused by the parser itself.
        p.body_limit(boost::none);
        // Eager parsing lets one put() carry on from the head into the body. A request whose head
        // and body arrived together can then finish without another read.
        p.eager(true);
        while (!p.is_done()) {
          if (!pending.empty()) {
            error_code ec;
            // put() takes what it can use from pending, and only those bytes are erased. need_more
            // only means it wants more input.
            size_t n = p.put(asio::buffer(pending), ec);
            pending.erase(0, n);
            // Any other parse error ends the connection unanswered, as a malformed request would.
            if (ec && ec != http::error::need_more) more = false;
            if (!more) break;
            // If bytes were taken without error, it tries the rest of pending before reading
            // again. If no bytes were taken, or need_more came back, it falls through to a socket
            // read.
            if (!ec && n > 0) continue;
          }
          auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
          // raw is appended before the error check, so the last read is recorded too.
          raw.append(buf.data(), n);
          pending.append(buf.data(), n);
          // A read error, including EOF after the visitor's side half-closes, ends the connection.
          // A request that was only partly parsed gets no answer.
          if (ec) {
            more = false;
            break;
          }
        }
        if (!more) break;
        // Only the request for holdTarget waits. While it waits, its connection stays busy, which
        // the pool tests rely on.
        if (!holdTarget.empty() && p.get().target() == holdTarget) {
          held = true;
          while (!released) co_await Sleep(std::chrono::milliseconds(2));
        }
        co_await Write(s, respond(p.get()));
        // Another round runs only if the request allows keep-alive and closeAfterOne is off. For
        // example, an HTTP/1.0 request without a keep-alive header ends the connection after one
        // answer.
        more = p.keep_alive() && !closeAfterOne;
      }
      // Counted only once the loop has ended, just before the socket closes.
      ++ended;
    };
  }
};

// The exact bytes that the default respond produces. For example, OkAnswer("POST", "/up", "hello
// world") has the body "POST /up hello world", so Content-Length: 20.
std::string OkAnswer(const std::string& method, const std::string& target, const std::string& body = "") {
  std::string b = method + " " + target + " " + body;
  return "HTTP/1.1 200 OK\r\nX-Srv: 1\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
}

// Two requests on one visitor stream share one local connection and give two hub records. The
// first record's fields and its JSON log line are also checked.
TEST(ForwardHTTP, KeepAliveTwoRequestsTwoRecords) {
  ForwardFixture f;
  HttpLocal local;
  LocalService svc(f.io, local.handler());
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  // Each header here tests a record rule below: the token query parameter, X-Request-Id, a spaced
  // X-Forwarded-For list, and Authorization.
  const std::string req1 =
      "GET /a?x=1&token=abc HTTP/1.1\r\nHost: app.example\r\nX-Request-Id: rid-1\r\n"
      "X-Forwarded-For: 198.51.100.1 , 10.0.0.1\r\nAuthorization: Bearer s3cret\r\nAccept-Encoding: gzip\r\n\r\n";
  const std::string req2 = "POST /up HTTP/1.1\r\nHost: app.example\r\nContent-Length: 11\r\n\r\nhello world";
  const std::string ans1 = OkAnswer("GET", "/a?x=1&token=abc"), ans2 = OkAnswer("POST", "/up", "hello world");
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", req1);  // the header line and the request in one write
    EXPECT_EQ(co_await ReadExactly(*s, ans1.size()), ans1);
    co_await Write(*s, req2);
    EXPECT_EQ(co_await ReadExactly(*s, ans2.size()), ans2);
    s->CloseWrite();
    // After the half-close, the forwarder ends the stream without sending more bytes.
    EXPECT_EQ(co_await ReadToEnd(*s), "");
    // A record appears only once its exchange ends, so the test waits for no active exchange and
    // two records before checking.
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.hub->TakeSnapshot().Active == 0 && f.Recent().size() == 2; }));
  });
  EXPECT_EQ(local.raw, req1 + req2);  // nothing added, nothing removed
  EXPECT_EQ(svc.accepted, 1);         // the second request reused the first connection

  auto recent = f.Recent();
  ASSERT_EQ(recent.size(), 2u);
  // Recent lists the newest first, so the GET sent first is at index 1.
  const Request& get = recent[1];
  const Request& post = recent[0];
  EXPECT_EQ(get.Proto, "http");
  EXPECT_EQ(get.Tunnel, "web");
  EXPECT_EQ(get.Method, "GET");
  // The recorded query is sorted by key. The token value, listed in MaskKeys, is replaced by
  // asterisks, which are percent-encoded as %2A.
  EXPECT_EQ(get.Path, "/a?token=%2A%2A%2A&x=1");
  EXPECT_EQ(get.ID, "rid-1");
  // From takes the first X-Forwarded-For entry with its spaces trimmed.
  EXPECT_EQ(get.From, "198.51.100.1");
  EXPECT_EQ(get.Status, 200);
  // In is the declared Content-Length. The GET declares none, so it is 0.
  EXPECT_EQ(get.In, 0);
  // Bytes counts the response body: the echo "GET /a?x=1&token=abc " is 21 bytes.
  EXPECT_EQ(get.Bytes, static_cast<int64_t>(std::string("GET /a?x=1&token=abc ").size()));
  EXPECT_EQ(get.Err, "");
  ASSERT_TRUE(get.Header);
  // The Authorization value is replaced by a fixed placeholder text, not kept.
  EXPECT_EQ(get.Header->at("Authorization"), "[đã che]");
  EXPECT_EQ(get.Header->at("Host"), "app.example");
  EXPECT_EQ(get.Header->at("Accept-Encoding"), "gzip");
  EXPECT_EQ(post.Method, "POST");
  EXPECT_EQ(post.In, 11);
  EXPECT_EQ(post.From, "203.0.113.7");  // no X-Forwarded-For: the stream header's address

  // LogRequests is on, so each request writes one JSON line. lines[0] is the GET, logged first.
  ASSERT_EQ(f.log->lines.size(), 2u);
  auto line = nlohmann::json::parse(f.log->lines[0]);
  EXPECT_EQ(line["msg"], "request");
  EXPECT_EQ(line["id"], "rid-1");
  EXPECT_EQ(line["tunnel"], "web");
  EXPECT_EQ(line["proto"], "http");
  EXPECT_EQ(line["method"], "GET");
  EXPECT_EQ(line["path"], "/a?token=%2A%2A%2A&x=1");
  EXPECT_EQ(line["status"], 200);
  // The duration varies from run to run, so only its type is checked.
  EXPECT_TRUE(line["dur_ms"].is_number_integer());
  EXPECT_EQ(line["bytes"], get.Bytes);
  EXPECT_EQ(line["from"], "198.51.100.1");
  EXPECT_EQ(line["err"], "");
}

// HostHeader replaces the Host value in place and keeps the other headers in order. If the request
// has no Host, as in the HTTP/1.0 case, one is added at the end of the head.
TEST(ForwardHTTP, HostOverrideChangesOnlyHost) {
  struct {
    std::string sent, received;
  } cases[] = {
      {"GET / HTTP/1.1\r\nA: 1\r\nHost: pub.example\r\nB: 2\r\n\r\n",
       "GET / HTTP/1.1\r\nA: 1\r\nHost: internal.test\r\nB: 2\r\n\r\n"},
      {"GET /x HTTP/1.0\r\nA: 1\r\n\r\n", "GET /x HTTP/1.0\r\nA: 1\r\nHost: internal.test\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ForwardFixture f;
    HttpLocal local;
    LocalService svc(f.io, local.handler());
    TunnelSpec t = Tunnel("web", "http", svc.Addr());
    t.HostHeader = "internal.test";
    f.Start({{"tid", t}});
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", c.sent);
      // The first case is keep-alive, so the half-close is what lets the exchange end.
      s->CloseWrite();
      co_await ReadToEnd(*s);
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
    });
    EXPECT_EQ(local.raw, c.received);
    EXPECT_EQ(f.Recent()[0].Status, 200);
  }
}

TEST(ForwardHTTP, ChunkedFramingPassesThroughBothWays) {
  ForwardFixture f;
  HttpLocal local;
  // The chunk extension and the trailer show that the response's framing passes through untouched,
  // not rebuilt.
  const std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\n";
  local.respond = [&](const HttpRequest&) { return answer; };
  LocalService svc(f.io, local.handler());
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  const std::string req =
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer-A: x\r\n\r\n";
  f.Run([&]() -> asio::awaitable<void> {
    // The first 40 bytes stop inside the Transfer-Encoding header name. The next 20 bytes finish
    // the head and begin the first chunk-size line, so the head is parsed across separate writes.
    auto s = co_await f.Visit("tid", req.substr(0, 40));
    co_await Sleep(std::chrono::milliseconds(20));  // the rest arrives later, in pieces
    co_await Write(*s, req.substr(40, 20));
    co_await Write(*s, req.substr(60));
    EXPECT_EQ(co_await ReadExactly(*s, answer.size()), answer);
    s->CloseWrite();
    co_await ReadToEnd(*s);
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
  });
  EXPECT_EQ(local.raw, req);
  auto r = f.Recent()[0];
  EXPECT_EQ(r.In, 0);     // no declared length
  EXPECT_EQ(r.Bytes, 5);  // body bytes without the chunk framing
}

// 20 MiB each way (20,971,520 bytes) with a 1 MiB (1,048,576-byte) first part. Each side waits for
// the other to get the first part before sending the rest, so the forwarder has to pass bytes
// along as they come instead of buffering a whole body.
TEST(ForwardHTTP, LargeBodiesStreamInPieces) {
  constexpr size_t kSize = 20 << 20, kFirst = 1 << 20;
  const std::string up = Pattern(kSize, 7), down = Pattern(kSize, 9);
  size_t localGot = 0, visitorGot = 0;
  std::string localBody;
  ForwardFixture f;
  // Reads the whole upload, then answers with the first MiB and the rest only once the
  // visitor has that first MiB: the response cannot be held back whole either.
  LocalService svc(f.io, [&](tcp::socket s) -> asio::awaitable<void> {
    std::string head;
    std::vector<char> buf(64 * 1024);
    // Reads until the full upload is in. The head may take more than one read, and the read that
    // ends it may also carry body bytes.
    while (localGot < kSize) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      if (ec) co_return;
      size_t off = 0;
      if (head.find("\r\n\r\n") == std::string::npos) {
        head.append(buf.data(), n);
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        // off is where the body starts within this read. For example, with 10 head bytes already
        // held, a read of n=100 and the terminator at 60, head holds 110 bytes, 46 of which come
        // after end+4. That gives off=100-46=54.
        off = n - (head.size() - end - 4);
        head.resize(end + 4);
      }
      localBody.append(buf.data() + off, n - off);
      localGot += n - off;
    }
    co_await Write(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    co_await Write(s, std::string_view(down).substr(0, kFirst));
    // If the visitor never gets the first MiB, the service gives up without sending the rest.
    if (!co_await WaitFor([&] { return visitorGot >= kFirst; })) co_return;
    co_await Write(s, std::string_view(down).substr(kFirst));
  });
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  f.Run([&]() -> asio::awaitable<void> {
    std::string head = "PUT /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
    // The head and the first MiB go out together, right behind the stream header line.
    auto s = co_await f.Visit("tid", head + up.substr(0, kFirst));
    // The local service has the first MiB before the visitor sends the rest.
    CO_ASSERT_TRUE(co_await WaitFor([&] { return localGot >= kFirst; }));
    co_await Write(*s, std::string_view(up).substr(kFirst));

    std::string ansHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
    EXPECT_EQ(co_await ReadExactly(*s, ansHead.size()), ansHead);
    std::string body = co_await ReadExactly(*s, kFirst);
    // Setting this lets the local service send the remaining 19 MiB.
    visitorGot = body.size();
    body += co_await ReadExactly(*s, kSize - kFirst);
    EXPECT_TRUE(body == down) << "response body differs";
    s->CloseWrite();
    co_await ReadToEnd(*s);
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
  }, std::chrono::seconds(120));
  EXPECT_TRUE(localBody == up) << "request body differs";
  auto r = f.Recent()[0];
  // In is the declared upload length, and Bytes is the response body length. Both are 20 MiB here.
  EXPECT_EQ(r.In, static_cast<int64_t>(kSize));
  EXPECT_EQ(r.Bytes, static_cast<int64_t>(kSize));
}

TEST(ForwardHTTP, UpgradeSendsTheHeadThenPipesRawBytes) {
  ForwardFixture f;
  const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
  std::string localSaw;
  LocalService svc(f.io, [&](tcp::socket s) -> asio::awaitable<void> {
    std::string in;
    std::vector<char> buf(4096);
    while (in.find("\r\n\r\n") == std::string::npos) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      if (ec) co_return;
      in.append(buf.data(), n);
    }
    // Bytes the visitor sent behind the upgrade request arrive after the switch, with the echo.
    localSaw = in.substr(in.find("\r\n\r\n") + 4);
    // One write carries the 101 head, "hi", and an echo of the bytes that came in behind the
    // upgrade head.
    co_await Write(s, switched + "hi" + localSaw);
    for (;;) {  // echo until the visitor's side ends, then say goodbye
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      localSaw.append(buf.data(), n);
      if (ec) break;
      co_await Write(s, std::string_view(buf.data(), n));
    }
    co_await Write(s, "bye");
  });
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nearly");
    // 7 extra bytes: "hi" (2) and the echoed "early" (5).
    EXPECT_EQ(co_await ReadExactly(*s, switched.size() + 7), switched + "hiearly");
    co_await Write(*s, "ping");
    EXPECT_EQ(co_await ReadExactly(*s, 4), "ping");
    s->CloseWrite();  // half-close: the local side sees the end and can still answer
    EXPECT_EQ(co_await ReadToEnd(*s), "bye");
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
  });
  // "early" came in behind the head and "ping" through the echo loop. The final read at EOF adds
  // nothing.
  EXPECT_EQ(localSaw, "earlyping");
  auto recent = f.Recent();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].Status, 101);
  EXPECT_EQ(recent[0].In, 5 + 4);             // "early", "ping"
  EXPECT_EQ(recent[0].Bytes, 2 + 5 + 4 + 3);  // "hi", "early", "ping", "bye"
}

// For each way the local side can fail, the visitor gets a 502 whose body names the address and
// the reason, and the record's Err carries the same reason.
TEST(ForwardHTTP, UnreachableServiceGetsTheExact502) {
  // How the local side fails: nothing listening, hanging up unanswered, or not speaking HTTP.
  auto hangUp = [](tcp::socket s) -> asio::awaitable<void> {
    std::vector<char> buf(4096);
    // The service reads the request and returns, which closes the socket unanswered. The forwarder
    // sees EOF while waiting for the response.
    co_await s.async_read_some(asio::buffer(buf), kTuple);
  };
  auto garbage = [](tcp::socket s) -> asio::awaitable<void> {
    std::vector<char> buf(4096);
    co_await s.async_read_some(asio::buffer(buf), kTuple);
    co_await Write(s, "NOT HTTP AT ALL\r\n\r\n");
  };
  struct {
    LocalService::Handler serve;  // empty: a closed port
    std::string why;
  } cases[] = {
      {nullptr, "connection refused"},
      {hangUp, "EOF"},
      {garbage, "malformed HTTP response"},
  };
  for (const auto& c : cases) {
    ForwardFixture f;
    // There is no service in the refused case, only a closed port.
    std::optional<LocalService> svc;
    if (c.serve) svc.emplace(f.io, c.serve);
    // ClosedAddr's acceptor closes when it returns, so nothing listens on that port.
    std::string addr = svc ? svc->Addr() : ClosedAddr();
    f.Start({{"tid", Tunnel("web", "http", addr)}});
    // Content-Length counts bytes, so the multi-byte UTF-8 characters in this body count by their
    // encoded size.
    std::string body = "502 — zentu không kết nối được tới " + addr + " (" + c.why + ")\n";
    std::string want = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
      // The answer says Connection: close, and the stream ends right after it.
      EXPECT_EQ(co_await ReadToEnd(*s), want) << c.why;
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
    });
    auto r = f.Recent()[0];
    EXPECT_EQ(r.Status, 502) << c.why;
    // The record's Err is the reason with "local: " in front.
    EXPECT_EQ(r.Err, "local: " + c.why);
    EXPECT_EQ(r.Path, "/p");
  }
}

// Neither an unfinished head nor an oversized header line gets an answer or a record, and no local
// connection is dialed.
TEST(ForwardHTTP, BadVisitorInputEndsTheStreamUnrecorded) {
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: h\r\n",  // a head that never ends
      "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
  };
  for (const auto& sent : cases) {
    ForwardFixture f;
    HttpLocal local;
    LocalService svc(f.io, local.handler());
    f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", sent);
      // The half-close turns the unfinished head into EOF, so the test does not wait for a time
      // limit.
      s->CloseWrite();
      EXPECT_EQ(co_await ReadToEnd(*s), "");
      // Nothing is recorded here, so the test waits for the forwarder's tasks to end.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.fwd->Tasks() == 0; }));
    });
    EXPECT_EQ(svc.accepted, 0) << sent.substr(0, 40);
    EXPECT_TRUE(f.Recent().empty());
    EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
  }
}

// The exact 400 answer for a given reason. Content-Length counts the UTF-8 bytes of the body.
std::string BadRequest(const std::string& why) {
  std::string body = "400 — yêu cầu không hợp lệ (" + why + ")\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Requests the local service might frame differently from us never reach it (it is shared
// by every visitor): the visitor gets a 400 and the stream closes, even after a good request.
TEST(ForwardHTTP, AmbiguousRequestsGetA400AndNeverReachTheService) {
  struct {
    std::string sent, why;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n folded\r\n\r\n", "obs-fold"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\tfolded\r\n\r\n", "obs-fold"},
      {"POST / HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "Transfer-Encoding in HTTP/1.0"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "duplicate Host"},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "duplicate Host"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nabc", "unknown transfer coding"},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "malformed HTTP request"},
      {"garbage\r\n\r\n", "malformed HTTP request"},
  };
  for (const auto& c : cases) {
    // Each case runs alone and again behind a good request on the same stream. A 400 after a
    // forwarded request still ends the stream.
    for (bool afterGood : {false, true}) {
      SCOPED_TRACE(c.sent.substr(0, 50) + (afterGood ? " (second on the stream)" : ""));
      ForwardFixture f;
      HttpLocal local;
      LocalService svc(f.io, local.handler());
      f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
      const std::string good = afterGood ? "GET /ok HTTP/1.1\r\nHost: h\r\n\r\n" : "";
      const std::string sent = good + c.sent;
      // The good request is answered first, then the 400 follows.
      const std::string want = (afterGood ? OkAnswer("GET", "/ok") : "") + BadRequest(c.why);
      f.Run([&]() -> asio::awaitable<void> {
        auto s = co_await f.Visit("tid", sent);
        s->CloseWrite();
        EXPECT_EQ(co_await ReadToEnd(*s), want);
        CO_ASSERT_TRUE(co_await WaitFor([&] { return f.fwd->Tasks() == 0; }));
      });
      // Only the good request reaches the service. The bytes of the bad request never leave the
      // forwarder.
      EXPECT_EQ(local.raw, good);
      // The rejected request is not recorded. Only the good one is.
      EXPECT_EQ(f.Recent().size(), afterGood ? 1u : 0u);
      EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
    }
  }
}

// A body that breaks its framing or ends early is the visitor's fault: 400, not 502.
TEST(ForwardHTTP, BrokenRequestBodyGetsA400) {
  struct {
    std::string sent, why;
  } cases[] = {
      {"POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nZZ\r\n", "malformed HTTP request"},
      {"POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ForwardFixture f;
    HttpLocal local;
    LocalService svc(f.io, local.handler());
    f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", c.sent);
      s->CloseWrite();
      EXPECT_EQ(co_await ReadToEnd(*s), BadRequest(c.why));
      // The head had already gone to the service. Waiting for ended shows that the local
      // connection is closed, not kept for reuse.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1 && local.ended == 1; }));
    });
    auto r = f.Recent()[0];
    EXPECT_EQ(r.Status, 400);
    // The record's Err is the reason with "read: " in front.
    EXPECT_EQ(r.Err, "read: " + c.why);
    EXPECT_EQ(r.Path, "/u");
  }
}

TEST(ForwardHTTP, LongTargetAndManyHeadersAreRecordedCut) {
  ForwardFixture f;
  HttpLocal local;
  local.respond = [](const HttpRequest&) { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); };
  LocalService svc(f.io, local.handler());
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  // A 3005-byte target: "/p?q=" plus 3000 bytes.
  std::string target = "/p?q=" + std::string(3000, 'x');
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: h\r\n";
  // Host plus 39 more makes 40 headers. The record keeps 30 of them, Host among them.
  for (int i = 0; i < 39; ++i) req += "X-H" + std::to_string(i) + ": v\r\n";
  req += "\r\n";
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", req);
    // 27 is the length of the whole 204 answer, which has no body.
    EXPECT_EQ(co_await ReadExactly(*s, 27), "HTTP/1.1 204 No Content\r\n\r\n");
    s->CloseWrite();
    co_await ReadToEnd(*s);
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
  });
  EXPECT_EQ(local.raw, req);  // the request went whole
  auto r = f.Recent()[0];
  // The recorded path is cut to kMaxRecordedPath bytes, while the request itself went whole.
  EXPECT_EQ(r.Path, target.substr(0, kMaxRecordedPath));
  ASSERT_TRUE(r.Header);
  EXPECT_EQ(r.Header->size(), 30u);
  EXPECT_EQ(r.Header->at("Host"), "h");
}

TEST(ForwardHTTP, IdleLocalConnectionsArePooledAndClosed) {
  ForwardFixture f;
  HttpLocal local;
  LocalService svc(f.io, local.handler());
  TransportSettings ts;
  // A local connection idle for 300 ms is closed.
  ts.IdleTimeout = std::chrono::milliseconds(300);
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}}, ts);
  f.Run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {  // two visitors one after the other share one local connection
      auto s = co_await f.Visit("tid", "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(co_await ReadExactly(*s, OkAnswer("GET", "/").size()), OkAnswer("GET", "/"));
      s->CloseWrite();
      co_await ReadToEnd(*s);
    }
    // One accept for two visitors shows the connection went back to the pool after the first
    // exchange.
    EXPECT_EQ(svc.accepted, 1);
    // Still open just after use, since 300 ms have not passed.
    EXPECT_EQ(local.ended, 0);
    // The idle close reaches the service as EOF, which ends its loop and counts in ended.
    CO_ASSERT_TRUE(co_await WaitFor([&] { return local.ended == 1; }, std::chrono::seconds(5)));
  });
}

TEST(ForwardHTTP, ARequestTakesTheConnectionAnExchangeGivesBackInsteadOfDialing) {
  ForwardFixture f;
  HttpLocal local;
  local.holdTarget = "/slow";
  LocalService svc(f.io, local.handler());
  TransportSettings ts;
  ts.ReturnWait = std::chrono::seconds(5);  // the hand-over ends the wait long before
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}}, ts);
  f.Run([&]() -> asio::awaitable<void> {
    // One exchange ends, and a slow one takes its idle connection.
    auto a = co_await f.Visit("tid", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(co_await ReadExactly(*a, OkAnswer("GET", "/a").size()), OkAnswer("GET", "/a"));
    // The slow request takes the connection that /a gave back, and the service holds it.
    auto slow = co_await f.Visit("tid", "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    CO_ASSERT_TRUE(co_await WaitFor([&] { return local.held; }));
    // The next request finds nothing idle while that connection is out: it waits for it.
    auto c = co_await f.Visit("tid", "GET /c HTTP/1.1\r\nHost: h\r\n\r\n");
    // This leaves time for a dial, if one were made; one accept at the end shows none was.
    co_await Sleep(std::chrono::milliseconds(100));
    local.released = true;
    // Once /slow is answered, its connection comes back and /c is served on it.
    EXPECT_EQ(co_await ReadExactly(*slow, OkAnswer("GET", "/slow").size()), OkAnswer("GET", "/slow"));
    EXPECT_EQ(co_await ReadExactly(*c, OkAnswer("GET", "/c").size()), OkAnswer("GET", "/c"));
  });
  EXPECT_EQ(svc.accepted, 1);
}

TEST(ForwardHTTP, AStallDialsAFewConnectionsAtATimeAndTheRestTakeWhatComesBack) {
  ForwardFixture f;
  HttpLocal local;
  local.holdTarget = "/slow";
  LocalService svc(f.io, local.handler());
  // Dials by name, through a resolver that can be held: a dial under way stays under way.
  bool resolverOpen = true;
  int resolving = 0, mostResolving = 0;
  TransportSettings ts;
  ts.ReturnWait = std::chrono::milliseconds(200);
  // Every dial of the name goes through this hook, so a stalled lookup keeps a dial under way.
  ts.Resolvers.System = [&](const std::string&) -> asio::awaitable<Result<std::vector<asio::ip::address>>> {
    mostResolving = std::max(mostResolving, ++resolving);
    while (!resolverOpen) co_await Sleep(std::chrono::milliseconds(2));
    --resolving;
    co_return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
  };
  std::string addr = svc.Addr();
  // The tunnel points at "localhost" on the service's port, so each dial has to resolve the name.
  f.Start({{"tid", Tunnel("web", "http", "localhost" + addr.substr(addr.rfind(':')))}}, ts);
  f.Run([&]() -> asio::awaitable<void> {
    // An exchange ends (exchanges are ending often), then a slow one holds its connection.
    auto a = co_await f.Visit("tid", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(co_await ReadExactly(*a, OkAnswer("GET", "/a").size()), OkAnswer("GET", "/a"));
    // From here on, new dials hang in resolution and cannot finish.
    resolverOpen = false;
    auto slow = co_await f.Visit("tid", "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    CO_ASSERT_TRUE(co_await WaitFor([&] { return local.held; }));
    // Ten requests find nothing idle and nothing comes back for a whole ReturnWait.
    std::vector<std::shared_ptr<yamux::Stream>> waiting;
    for (int i = 0; i < 10; ++i) waiting.push_back(co_await f.Visit("tid", "GET /w HTTP/1.1\r\nHost: h\r\n\r\n"));
    // After ReturnWait passes with nothing back, four dials start for the ten waiting requests.
    CO_ASSERT_TRUE(co_await WaitFor([&] { return resolving == 4; }));
    co_await Sleep(std::chrono::milliseconds(300));  // more than a ReturnWait: no fifth dial starts
    // The highest count stays four even after longer than ReturnWait.
    EXPECT_EQ(mostResolving, 4);
    // The slow exchange ends: its connection serves the six still waiting, one after another.
    local.released = true;
    EXPECT_EQ(co_await ReadExactly(*slow, OkAnswer("GET", "/slow").size()), OkAnswer("GET", "/slow"));
    // With the resolver open, the four dials finish, connect and serve their share.
    resolverOpen = true;
    for (auto& s : waiting) EXPECT_EQ(co_await ReadExactly(*s, OkAnswer("GET", "/w").size()), OkAnswer("GET", "/w"));
  });
  EXPECT_EQ(svc.accepted, 5);  // the first and the four dials
}

TEST(ForwardHTTP, ConnectionClosedByTheServiceIsNotReused) {
  ForwardFixture f;
  HttpLocal local;
  local.closeAfterOne = true;
  LocalService svc(f.io, local.handler());
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}});
  f.Run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto s = co_await f.Visit("tid", "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(co_await ReadExactly(*s, OkAnswer("GET", "/").size()), OkAnswer("GET", "/"));
      s->CloseWrite();
      co_await ReadToEnd(*s);
      // Waiting for the service to close after each answer ensures the next visitor cannot find
      // that connection open.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return local.ended == i + 1; }));
    }
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 2; }));
  });
  // Each request got its own connection, since the first was closed after one answer.
  EXPECT_EQ(svc.accepted, 2);
  for (const auto& r : f.Recent()) EXPECT_EQ(r.Status, 200);
}

TEST(ForwardHTTP, StopEndsExchangesWithAStalledService) {
  // Runs for both an http and a tcp tunnel against a service that takes input and never answers.
  for (std::string proto : {"http", "tcp"}) {
    ForwardFixture f;
    bool gotRequest = false, sawClose = false;
    LocalService svc(f.io, [&](tcp::socket s) -> asio::awaitable<void> {
      std::vector<char> buf(4096);
      for (;;) {  // takes what comes, never answers
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
        if (ec) break;
        gotRequest = true;
      }
      sawClose = true;
    });
    f.Start({{"tid", Tunnel("web", proto, svc.Addr())}});
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      CO_ASSERT_TRUE(co_await WaitFor([&] { return gotRequest; }));
      EXPECT_EQ(f.hub->TakeSnapshot().Active, 1);
      // Stop is called inside the body here. Run calls Stop again after the body ends.
      co_await f.fwd->Stop();
      // Right after Stop returns, no forwarding task is left and no exchange is active.
      EXPECT_EQ(f.fwd->Tasks(), 0u);
      EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
      // The service sees its local connection closed by the forwarder.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return sawClose; }));
      // The visitor's stream ends without any bytes.
      EXPECT_EQ(co_await ReadToEnd(*s), "");
    });
  }
}

}  // namespace
}  // namespace zentu::client
