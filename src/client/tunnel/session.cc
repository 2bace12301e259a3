#include "client/tunnel/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/format.h"
#include "base/net_error.h"
#include "base/platform.h"
#include "client/connect/net_dial.h"
#include "client/connect/tls_client.h"
#include "client/core/errcode.h"
#include "proto/control.h"
#include "proto/line_reader.h"
#include "yamux/errors.h"
#include "yamux/tls_transport.h"

namespace zentu::client {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kHandshakeClosed = "server đóng kết nối khi bắt tay";
constexpr std::string_view kHandshakeInvalid = "phản hồi bắt tay không hợp lệ";

int64_t millisSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Reads control lines until the stream ends, then closes the whole session and the reply
// channel: that is how the run loop learns that the connection is gone. It holds the
// session record only weakly, so dropping the record (which drops the multiplexer) also ends
// the reader.
asio::awaitable<void> controlReader(std::weak_ptr<session> weak, std::shared_ptr<yamux::Stream> ctl,
                                    proto::LineBuffer buf) {
  try {
    for (;;) {
      Result<std::string> line = co_await proto::ReadLine(*ctl, buf);
      if (!line) break;
      auto s = weak.lock();
      if (!s) co_return;
      proto::ControlMsg m = proto::ClassifyControlLine(*line);
      switch (m.kind) {
        case proto::ControlMsg::Kind::Reply:
          // A full queue means replies nobody asked for: drop them, keep reading.
          s->replies.try_send(boost::system::error_code(), std::move(m.reply));
          break;
        case proto::ControlMsg::Kind::Closed: s->addClosed(std::move(m.closed)); break;
        case proto::ControlMsg::Kind::Kick: s->setKick(m.kickReason); break;
        case proto::ControlMsg::Kind::Ignore: break;
      }
    }
  } catch (const boost::system::system_error&) {
    // cancelled: close below like any other end
  }
  if (auto s = weak.lock()) {
    s->sess->Close();
    // A registration waiting for its reply learns of the loss now, not at its timeout.
    s->replies.close();
  }
}

ConnEvent event(const Options& o, std::string name) {
  ConnEvent ev;
  ev.Event = std::move(name);
  ev.Remote = o.RemoteName;
  return ev;
}

ConnEvent errorEvent(const Options& o, std::string code, std::string serverUID = "") {
  ConnEvent ev = event(o, "error");
  ev.ErrorCode = std::move(code);
  ev.ServerUID = std::move(serverUID);
  return ev;
}

// Held back until the hello is accepted, so every milestone carries the server's id.
struct Milestones {
  const Options& o;
  std::vector<ConnEvent> pending;

  void record(std::string name, int64_t durMS) {
    ConnEvent ev = event(o, std::move(name));
    ev.DurMS = durMS;
    pending.push_back(std::move(ev));
  }
  void report(const std::string& serverUID) {
    for (ConnEvent& ev : pending) {
      ev.ServerUID = serverUID;
      Report(o.Telemetry.get(), std::move(ev));
    }
    pending.clear();
  }
};

asio::awaitable<Result<std::shared_ptr<session>>> dial(const Options& o, const SessionLimits& limits) {
  // A failure caused by the caller's cancellation is neither a network nor a TLS fault: it
  // is returned as such and not reported.
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  auto cancelled = [&cs] { return cs.cancelled() != asio::cancellation_type::none; };
  const Error canceled = NetError(boost::system::error_code(asio::error::operation_aborted));

  Telemetry* tel = o.Telemetry.get();
  const auto start = Clock::now();
  Milestones ms{o, {}};
  ms.record("connect.start", 0);

  auto sock = co_await DialTCP(o.Remote.Server, limits.Connect);
  if (!sock) {
    if (cancelled()) co_return canceled;
    Report(tel, errorEvent(o, ErrCode(sock.error())));
    co_return Errorf("tcp: %w", sock.error());
  }
  ms.record("tcp.connected", millisSince(start));

  const auto tlsStart = Clock::now();
  auto tls = co_await TLSHandshake(std::move(*sock), TLSConfig(o.Remote), limits.Handshake);
  if (!tls) {
    if (cancelled()) co_return canceled;
    Report(tel, errorEvent(o, "tls_fail"));
    co_return Error::Fatal("tls_fail", tls.error().text());
  }
  ms.record("tls.ok", millisSince(tlsStart));
  const auto authStart = Clock::now();

  auto mux = yamux::Session::Client(yamux::MakeTlsTransport(std::move(*tls)), limits.Mux);
  if (!mux) co_return mux.error();
  std::shared_ptr<yamux::Session> sess = std::move(*mux);
  auto ctl = co_await sess->Open();
  if (!ctl) {
    sess->Close();
    co_return ctl.error();
  }

  proto::Hello hello;
  hello.ProtoVersion = proto::kProtoVersion;
  hello.ClientVersion = o.Version;
  hello.OS = OSArch();
  hello.Hostname = Hostname();
  hello.Token = o.Token;
  const std::string helloLine = proto::Wrap(proto::kHello, hello);
  if (auto [ec, n] = co_await asio::async_write(**ctl, asio::buffer(helloLine), kTuple); ec) {
    sess->Close();
    co_return yamux::MakeError(ec);
  }

  auto s = std::make_shared<session>(sess->get_executor());
  s->sess = sess;
  s->ctl = *ctl;
  proto::LineBuffer buf;

  // The first line must come within the limit; the wait ends the session otherwise.
  asio::steady_timer timer(sess->get_executor(), limits.HelloReply);
  auto first = co_await (proto::ReadLine(**ctl, buf) || timer.async_wait(kTuple));
  if (first.index() != 0 || !std::get<0>(first).ok()) {
    sess->Close();
    if (cancelled()) co_return canceled;
    co_return Error(std::string(kHandshakeClosed));
  }
  const std::string& line = *std::get<0>(first);
  proto::Envelope env;
  proto::HelloReply reply;
  if (!proto::Decode(line, env).ok() || env.Type != proto::kHelloReply || !proto::Decode(env.Data, reply).ok()) {
    sess->Close();
    co_return Error(std::string(kHandshakeInvalid));
  }

  if (!reply.OK) {
    Report(tel, errorEvent(o, reply.ErrorCode, reply.ServerUID));
    sess->Close();
    if (reply.ErrorCode == "server_full" || reply.ErrorCode == "rate_limited")
      co_return Errorf("%s: %s", reply.ErrorCode, reply.Error);
    co_return Error::Fatal(reply.ErrorCode, reply.Error);
  }

  ms.report(reply.ServerUID);
  // A server without an id gets no auth.ok: the event would not be attributable.
  if (!reply.ServerUID.empty()) {
    ConnEvent auth = event(o, "auth.ok");
    auth.DurMS = millisSince(authStart);
    auth.ServerUID = reply.ServerUID;
    Report(tel, std::move(auth));
  }
  o.Log.Debug("handshake.ok", {{"rtt_connect", Clock::now() - start}, {"server_uid", reply.ServerUID}});

  s->hello = std::move(reply);
  // Started before returning, so a kick sent right behind the hello reply is not missed.
  asio::co_spawn(sess->get_executor(), controlReader(s, s->ctl, std::move(buf)), asio::detached);
  co_return s;
}

}  // namespace

session::session(const asio::any_io_executor& ex) : replies(ex, kReplyQueue), kickedCh(ex, 0), closedCh(ex, 1) {}

session::~session() {
  kickedCh.close();
  closedCh.close();
  replies.close();
}

void session::setKick(const std::string& reason) {
  {
    std::lock_guard lock(kickMu_);
    if (kicked_) return;
    kicked_ = true;
    kickMsg_ = reason;
  }
  kickedCh.close();
}

bool session::kicked() const {
  std::lock_guard lock(kickMu_);
  return kicked_;
}

std::string session::kickMsg() const {
  std::lock_guard lock(kickMu_);
  return kickMsg_;
}

asio::awaitable<bool> session::waitKicked() {
  if (!kicked()) co_await kickedCh.async_receive(kTuple);
  co_return kicked();
}

void session::addClosed(proto::TunnelClosed notice) {
  {
    std::lock_guard lock(closedMu_);
    closed_.push_back(std::move(notice));
  }
  closedCh.try_send(boost::system::error_code());
}

std::vector<proto::TunnelClosed> session::takeClosed() {
  std::lock_guard lock(closedMu_);
  return std::exchange(closed_, {});
}

asio::awaitable<Result<std::shared_ptr<session>>> dialSession(const Options& o, SessionLimits limits) {
  try {
    co_return co_await dial(o, limits);
  } catch (const boost::system::system_error& e) {
    // Cancellation surfaces as an exception at the next wait; everything opened so far was
    // closed while unwinding.
    co_return NetError(e.code());
  }
}

}  // namespace zentu::client
