/*
 * Tests one server connection step by step. probe dials TCP, runs the TLS handshake, starts a
 * client multiplexer and hands the session to authenticate, which opens a control stream, sends a
 * hello and reads the first reply line. Each step that completes fills its duration in the shared
 * ProbeResult. The first failure records its step name and error through fail and stops the chain.
 * Probe wraps everything, so an exception such as a cancellation also becomes a result.
 */
#include "client/tunnel/probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/format.h"
#include "base/net_error.h"
#include "client/connect/net_dial.h"
#include "client/connect/tls_client.h"
#include "proto/line_reader.h"
#include "yamux/tls_transport.h"

namespace zentu::client {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kNoResponse = "server không phản hồi";
constexpr std::string_view kInvalidResponse = "phản hồi không hợp lệ";

// Returns r so that callers can co_return it directly.
ProbeResult& fail(ProbeResult& r, std::string step, Error err) {
  r.Step = std::move(step);
  r.Err = std::move(err);
  return r;
}

// From the multiplexer to the hello reply; the session is closed by the caller.
asio::awaitable<void> authenticate(yamux::Session& sess, const Options& o, const SessionLimits& limits,
                                   Clock::time_point authStart, ProbeResult& r) {
  auto ctl = co_await sess.Open();
  if (!ctl) {
    fail(r, "session", ctl.error());
    co_return;
  }
  proto::Hello hello;
  hello.ProtoVersion = proto::kProtoVersion;
  hello.ClientVersion = o.Version;
  hello.OS = "probe";
  hello.Token = o.Token;
  const std::string line = proto::Wrap(proto::kHello, hello);
  // A failed write shows up as the missing reply below.
  (void)co_await asio::async_write(**ctl, asio::buffer(line), kTuple);

  proto::LineBuffer buf;
  asio::steady_timer timer(sess.get_executor(), limits.HelloReply);
  auto first = co_await (proto::ReadLine(**ctl, buf) || timer.async_wait(kTuple));
  // A timeout and a failed read both count as no response.
  if (first.index() != 0 || !std::get<0>(first).ok()) {
    fail(r, "auth", Error(std::string(kNoResponse)));
    co_return;
  }
  // Whatever the envelope's type, a first line whose data is a hello reply is the reply.
  proto::Envelope env;
  if (!proto::Decode(*std::get<0>(first), env).ok() || !proto::Decode(env.Data, r.Hello).ok()) {
    fail(r, "auth", Error(std::string(kInvalidResponse)));
    co_return;
  }
  // Counted from authStart, which is taken before the multiplexer is created, so session set-up
  // time is included.
  r.Auth = Clock::now() - authStart;
  // A refusal keeps Auth and the reply itself; only Step and Err mark the failure.
  if (!r.Hello.OK) fail(r, "auth", Errorf("%s: %s", r.Hello.ErrorCode, r.Hello.Error));
}

asio::awaitable<ProbeResult> probe(const Options& o, const SessionLimits& limits) {
  ProbeResult r;
  const auto start = Clock::now();
  auto sock = co_await DialTCP(o.Remote.Server, limits.Connect);
  if (!sock) co_return fail(r, "tcp", sock.error());
  // Durations measured so far survive a later failure, because fail sets only Step and Err.
  r.TCP = Clock::now() - start;

  const auto tlsStart = Clock::now();
  auto tls = co_await TLSHandshake(std::move(*sock), TLSConfig(o.Remote), limits.Handshake);
  if (!tls) co_return fail(r, "tls", tls.error());
  r.TLS = Clock::now() - tlsStart;

  const auto authStart = Clock::now();
  auto mux = yamux::Session::Client(yamux::MakeTlsTransport(std::move(*tls)), limits.Mux);
  if (!mux) co_return fail(r, "session", mux.error());
  std::shared_ptr<yamux::Session> sess = std::move(*mux);
  // Closes the session whenever probe leaves, after success or failure alike, and also when
  // authenticate throws.
  struct CloseOnExit {
    yamux::Session& s;
    ~CloseOnExit() { s.Close(); }
  } closer{*sess};
  co_await authenticate(*sess, o, limits, authStart, r);
  co_return r;
}

}  // namespace

asio::awaitable<ProbeResult> Probe(const Options& o, SessionLimits limits) {
  try {
    co_return co_await probe(o, limits);
  } catch (const boost::system::system_error& e) {
    // Cancelled by the caller: reported like any failure, at no particular step.
    ProbeResult r;
    // A fresh result is returned, so any durations already measured read 0 and Step is empty.
    co_return fail(r, "", NetError(e.code()));
  }
}

}  // namespace zentu::client
