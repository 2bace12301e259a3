// The HTTP/1.1 request loop of a data stream (Forwarder::handleHTTP): each request the
// visitor sends goes to the tunnel's local service through the pass's local transport and
// its response comes back, both passed through byte for byte in pieces; an upgrade turns
// the stream into a two-way pipe; an unreachable service gets the 502 answer.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <chrono>
#include <optional>

#include "base/saturate.h"
#include "client/forward/dial_local.h"
#include "client/forward/forward.h"
#include "client/forward/http_relay.h"
#include "client/forward/pipe.h"
#include "client/forward/safe_headers.h"
#include "logx/mask_query.h"

namespace zentu::client {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace http_relay;
using asio::ip::tcp;
using Steady = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Interim answers (100 Continue, 103 Early Hints) before the real one; more is abuse.
constexpr int kMaxInterim = 8;

bool containsLower(std::string_view text, std::string_view word) {
  std::string l(text);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return l.find(word) != std::string::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The head as it came, with the Host header set to `host` (in place, or added at the end).
std::string headWithHost(const http::request<CountBody>& req, std::string_view host) {
  std::string out;
  out.append(req.method_string()).append(" ").append(req.target());
  out.append(req.version() == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  bool hostDone = false;
  for (const auto& f : req) {
    if (f.name() == http::field::host) {
      if (hostDone) continue;
      out.append(f.name_string()).append(": ").append(host).append("\r\n");
      hostDone = true;
      continue;
    }
    out.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
  }
  if (!hostDone) out.append("Host: ").append(host).append("\r\n");
  out.append("\r\n");
  return out;
}

// Why a request whose head parsed is still refused (empty: it is not). The local connection
// is shared by every visitor: a request that the local service might frame differently from
// us could smuggle a second one past the forwarder, so it never gets there.
std::string_view refusal(const Parser<true>& p, std::string_view head) {
  const auto& req = p.get();
  // A header line that starts with white space continues the line before (obs-fold).
  for (size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size(); i = head.find('\n', i + 1)) {
    if (head[i + 1] == ' ' || head[i + 1] == '\t') return "obs-fold";
  }
  if (req.count(http::field::host) > 1) return "duplicate Host";
  bool coded = req.find(http::field::transfer_encoding) != req.end();
  if (coded && req.version() < 11) return "Transfer-Encoding in HTTP/1.0";
  // A coding that does not end in chunked leaves the length unknown.
  if (coded && !p.chunked()) return "unknown transfer coding";
  return {};
}

// A whole plain-text answer after which the stream closes: the 502 and 400 answers.
std::string closingAnswer(std::string_view status, const std::string& body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return out;
}

std::string badRequest(std::string_view why) {
  return closingAnswer("400 Bad Request", "400 — yêu cầu không hợp lệ (" + std::string(why) + ")\n");
}

}  // namespace

asio::awaitable<void> Forwarder::handleHTTP(yamux::Stream& stream, IoBuf& inbuf, const std::string& remoteIP,
                                            const TunnelSpec& t) {
  for (;;) {
    // The next request head, which must arrive whole in time once its first byte has come.
    // A keep-alive visitor waits for it without a buffer: thousands of idle ones hold none.
    if (inbuf.empty()) {
      auto [ec, n] = co_await stream.async_wait_read(kTuple);
      if (ec) co_return;
    }
    StreamDeadlines::Entry headDue(requestHeadDue_, stream);
    Parser<true> reqP;
    limitParser(reqP);
    auto headLen = co_await readHead(stream, inbuf, reqP, kSmallBlock);
    headDue.Disarm();
    // The stream ending or failing closes it; a request we cannot take gets a 400 first.
    if (!headLen && !HasReason(headLen.error(), Reason::MalformedRequest)) co_return;
    std::string_view why = headLen ? refusal(reqP, std::string_view(inbuf.begin(), *headLen)) : kMalformedRequest;
    if (!why.empty()) {
      std::string answer = badRequest(why);
      co_await asio::async_write(stream, asio::buffer(answer), kTuple);
      co_return;
    }
    const auto& req = reqP.get();

    Request r;
    r.Time = Clock::now();
    auto started = Steady::now();
    r.Proto = "http";
    r.Tunnel = t.Name;
    r.ID = std::string(req["X-Request-Id"]);
    r.Method = std::string(req.method_string());
    r.Path = logx::MaskQuery(req.target(), maskKeys_);
    r.Path.resize(CutBytes(r.Path, kMaxRecordedPath).size());
    if (auto cl = reqP.content_length()) r.In = SaturatingInt64(*cl);
    r.From = remoteIP;
    if (auto xff = req.find("X-Forwarded-For"); xff != req.end() && !xff->value().empty()) {
      std::string_view v = xff->value();
      r.From = std::string(trim(v.substr(0, v.find(','))));
    }
    r.Header = std::make_shared<const HeaderMap>(safeHeaders(req.base(), req[http::field::host]));

    // The inspector's copy: the head now, body bytes as the relay passes them.
    std::shared_ptr<Exchange> ex;
    if (capture_) {
      ex = std::make_shared<Exchange>();
      ex->Tunnel = t.Name;
      ex->RemoteAddr = r.From;
      ex->Start = r.Time;
      ex->Method = r.Method;
      ex->URI = std::string(req.target());
      ex->Proto = req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
      ex->ReqHead.assign(inbuf.begin(), *headLen);
      reqP.get().body().keep = &ex->ReqBody;
      reqP.get().body().limit = capture_->BodyLimit();
    }
    auto capture = [&] {
      if (!ex) return;
      ex->Dur = r.Dur;
      ex->Status = r.Status;
      capture_->Add(std::move(ex));
    };

    const bool askedUpgrade = containsLower(req[http::field::connection], "upgrade");
    const std::string newHead = t.HostHeader.empty() ? std::string() : headWithHost(req, t.HostHeader);
    const bool hasBody = !reqP.is_done();
    auto finish = [&] { r.Dur = Steady::now() - started; };

    // The 502 answer: the local service could not be reached or failed before answering.
    auto answer502 = [&](const Error& err) -> asio::awaitable<void> {
      std::string why = shortErr(err);
      r.Status = 502;
      r.Err = "local: " + why;
      finish();
      std::string answer =
          closingAnswer("502 Bad Gateway", "502 — zentu không kết nối được tới " + t.Addr + " (" + why + ")\n");
      co_await asio::async_write(stream, asio::buffer(answer), kTuple);
      capture();
      record(r);
    };

    // The visitor's body broke off or broke its framing: the fault is the request's.
    auto answer400 = [&](const Error& err) -> asio::awaitable<void> {
      r.Status = 400;
      r.Err = "read: " + shortErr(err);
      finish();
      std::string answer = badRequest(shortErr(err));
      co_await asio::async_write(stream, asio::buffer(answer), kTuple);
      capture();
      record(r);
    };

    // Send the request and read the head of the answer. A request without a body that
    // fails on a reused idle connection (closed by the service meanwhile) is tried once
    // more on a new one; its head is kept in inbuf until an answer comes.
    std::unique_ptr<LocalConn> conn;
    std::optional<Parser<false>> resP;
    size_t resHeadLen = 0;
    bool uploadCut = false;  // the service stopped taking the body: the stream cannot go on
    for (int attempt = 0;; ++attempt) {
      auto got = co_await tr_->Get(t.Addr, attempt > 0);
      if (!got) co_return co_await answer502(got.error());
      conn = std::move(*got);

      std::optional<Error> sendErr;
      if (hasBody) {
        auto head = newHead.empty() ? asio::const_buffer() : asio::buffer(newHead);
        if (auto f = co_await relay(reqP, stream, inbuf, *headLen, conn->sock, head, kLargeBlock)) {
          if (f->reading) co_return co_await answer400(f->err);
          sendErr = f->err;
          uploadCut = true;
        }
      } else {
        auto head = newHead.empty() ? asio::buffer(inbuf.begin(), *headLen) : asio::buffer(newHead);
        auto [ec, n] = co_await asio::async_write(conn->sock, head, kTuple);
        if (ec) sendErr = writeError(conn->sock, ec);
      }

      std::optional<Error> readErr;
      for (int interim = 0;; ++interim) {
        resP.emplace();
        limitParser(*resP);
        if (req.method() == http::verb::head) resP->skip(true);
        // A small block first: most answers fit, and a large block per request costs the
        // allocator dearly when a thousand visitors are served at once.
        auto h = co_await readHead(conn->sock, conn->buf, *resP, kSmallBlock);
        if (!h) {
          readErr = h.error();
          break;
        }
        int status = resP->get().result_int();
        if (status >= 100 && status < 200 && status != 101) {
          if (interim == kMaxInterim) {
            readErr = Error("too many interim responses");
            break;
          }
          conn->buf.consume(*h);
          continue;
        }
        resHeadLen = *h;
        break;
      }
      if (!readErr) break;
      bool nothingBack = conn->buf.empty();
      if (conn->reused && !hasBody && nothingBack && attempt == 0) continue;
      co_return co_await answer502(sendErr ? *sendErr : *readErr);
    }
    if (!hasBody) inbuf.consume(*headLen);
    const auto& res = resP->get();
    r.Status = res.result_int();
    if (ex) {
      ex->ResHead.assign(conn->buf.begin(), resHeadLen);
      if (r.Status != 101) {  // an upgraded connection keeps its head only
        resP->get().body().keep = &ex->ResBody;
        resP->get().body().limit = capture_->BodyLimit();
      }
    }

    if (r.Status == 101) {
      // Only a switch the visitor asked for, and that the service confirms, is a usable
      // two-way connection; anything else ends the stream unrecorded.
      if (!askedUpgrade || !containsLower(res[http::field::connection], "upgrade")) co_return;
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(conn->buf.begin(), resHeadLen), kTuple);
      if (ec) co_return;
      conn->buf.consume(resHeadLen);
      auto [intoLocal, intoStream] = co_await pipeConns(BufConn<tcp::socket>{conn->sock, conn->buf},
                                                        BufConn<yamux::Stream>{stream, inbuf});
      finish();
      r.Bytes = intoStream;
      r.In = intoLocal;
      capture();
      record(r);
      co_return;
    }

    auto failed = co_await relay(*resP, conn->sock, conn->buf, resHeadLen, stream, {}, kLargeBlock);
    r.Bytes = SaturatingInt64(resP->get().body().n);
    finish();
    if (failed) r.Err = "write: " + shortErr(failed->err);
    capture();
    record(r);
    if (failed) co_return;

    bool again = reqP.keep_alive() && resP->keep_alive() && !uploadCut;
    if (again) {
      tr_->Put(t.Addr, std::move(conn));
    } else {
      closeConn(conn->sock);
      co_return;
    }
    inbuf.shrink(true);
  }
}

}  // namespace zentu::client
