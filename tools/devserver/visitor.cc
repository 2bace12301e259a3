// One visitor connection carried over a data stream, and the accept loop of tcp tunnels.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "http_head.h"
#include "listen.h"
#include "state.h"

namespace zentu::devserver {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A quiet connection reads into a small buffer; one that fills it moves to a large one,
// so bulk transfers take fewer and larger reads, writes and frames.
constexpr size_t kSmallPipeBuffer = 4 * 1024;
constexpr size_t kLargePipeBuffer = 64 * 1024;

struct VisitorCount {
  State& st;
  explicit VisitorCount(State& s) : st(s) { ++st.visitors; }
  ~VisitorCount() { --st.visitors; }
};

// Copies one direction. The end of the data half-closes the other side; an error aborts
// both, so the opposite direction does not wait forever.
template <class From, class To>
asio::awaitable<void> copy(From& from, To& to, std::function<void()> finish, std::function<void()> abort) {
  std::vector<char> buf(kSmallPipeBuffer);
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), kTuple);
    if (n == buf.size() && n < kLargePipeBuffer) buf.resize(kLargePipeBuffer);
    if (n > 0) {
      auto [wec, m] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (wec) {
        abort();
        co_return;
      }
    }
    if (rec == asio::error::eof) {
      finish();
      co_return;
    }
    if (rec) {
      abort();
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> ForwardVisitor(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t, tcp::socket sock,
                                     std::string first, std::string remoteIP, bool httpVisitor) {
  VisitorCount count(*st);
  auto owner = t->Owner.lock();
  Result<std::shared_ptr<yamux::Stream>> opened = Error("tunnel closed");
  if (owner && !t->Closed) opened = co_await owner->Conn->Mux->Open();
  if (!opened) {
    if (httpVisitor) {
      std::string page = ErrorPage(502, "Bad Gateway", "The tunnel is not reachable right now.");
      co_await asio::async_write(sock, asio::buffer(page), kTuple);
    }
    co_return;
  }
  owner.reset();  // the visitor must not keep the client alive
  std::shared_ptr<yamux::Stream> stream = *opened;
  std::string head = proto::Encode(proto::StreamHeader{t->ID, remoteIP}) + "\n" + first;
  first.clear();
  auto [wec, n] = co_await asio::async_write(*stream, asio::buffer(head), kTuple);
  if (wec) {
    stream->Reset();
    co_return;
  }
  head.clear();
  head.shrink_to_fit();

  auto abort = [&] {
    boost::system::error_code ec;
    sock.close(ec);
    stream->Reset();
  };
  co_await (copy(sock, *stream, [&] { stream->CloseWrite(); }, abort) &&
            copy(*stream, sock, [&] {
              boost::system::error_code ec;
              sock.shutdown(tcp::socket::shutdown_send, ec);
            }, abort));
  stream->Close();
}

asio::awaitable<void> ServeTCPTunnel(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t) {
  for (;;) {
    auto [ec, sock] = co_await t->Acceptor->async_accept(kTuple);
    if (t->Closed) co_return;
    if (ec) {
      if (!t->Acceptor->is_open()) co_return;
      co_await AcceptPause(st->ex);  // out of descriptors and the like
      continue;
    }
    boost::system::error_code pe;
    std::string ip = sock.remote_endpoint(pe).address().to_string();
    if (pe || !IPAllowed(t->Allow, ip)) continue;  // closed by going out of scope
    sock.set_option(tcp::no_delay(true), pe);
    asio::co_spawn(st->ex, ForwardVisitor(st, t, std::move(sock), "", ip, false), asio::detached);
  }
}

}  // namespace zentu::devserver
