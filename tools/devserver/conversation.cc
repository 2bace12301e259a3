// The control conversation from the server's side: hello checks and reply, then one
// tunnel_reply per new_tunnel, in order, until the client goes away.
#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state.h"

namespace zentu::devserver {

namespace {

bool tokenAccepted(const std::vector<std::string>& tokens, const std::string& got) {
  bool ok = false;
  for (const auto& t : tokens)  // compared in constant time, and against every token
    ok |= t.size() == got.size() && CRYPTO_memcmp(t.data(), got.data(), t.size()) == 0;
  return ok;
}

proto::HelloReply refusal(std::string code, std::string msg) {
  proto::HelloReply r;
  r.ErrorCode = std::move(code);
  r.Error = std::move(msg);
  return r;
}

// The answer to a hello, or a refusal; counts down the test controls it uses.
proto::HelloReply answerHello(State& st, const ServerConn& conn, bool isHello) {
  Controls& c = st.controls;
  if (c.refuseHellos > 0) {
    --c.refuseHellos;
    return refusal(c.refuseHelloCode, c.refuseHelloMsg);
  }
  if (!isHello) return refusal("bad_hello", "the first line must be a hello");
  if (conn.Hello.ProtoVersion != proto::kProtoVersion)
    return refusal("version_mismatch", "this server speaks protocol version 1");
  // A ticket of the fake control plane is a one-time token.
  if (!tokenAccepted(st.opt.Tokens, conn.Hello.Token) && !(st.cloud && st.cloud->TakeTicket(conn.Hello.Token)))
    return refusal("auth_denied", "invalid token");
  proto::HelloReply r;
  r.OK = true;
  r.ServerUID = st.uid;
  r.ServerVersion = st.version;
  r.ExposeMode = "subdomain";
  r.PublicHost = st.opt.Domain;
  return r;
}

// The client opens only the control stream. Any other stream it opens is reset at once, so
// a hostile client cannot park data in a queue of unaccepted streams.
asio::awaitable<void> refuseStreams(std::shared_ptr<yamux::Session> mux) {
  for (;;) {
    auto s = co_await mux->Accept();
    if (!s) co_return;
    (*s)->Reset();
  }
}

// Counts down the registration stall control; true when this registration is to be held.
bool takeRegistrationStall(Controls& c) {
  if (c.stallRegistrations <= 0) return false;
  if (c.stallRegistrationSkip > 0) {
    --c.stallRegistrationSkip;
    return false;
  }
  --c.stallRegistrations;
  return true;
}

// Holds a registration for the stall time, but not past the end of the connection: a client
// that was dropped meanwhile must let go of its tunnels at once, or its reconnection finds its
// own names taken. False when the connection is gone.
asio::awaitable<bool> holdRegistration(State& st, const ServerConn& conn) {
  constexpr auto kLook = std::chrono::milliseconds(20);
  auto until = std::chrono::steady_clock::now() + st.controls.stallRegistrationFor;
  while (!conn.Mux->IsClosed() && std::chrono::steady_clock::now() < until) {
    asio::steady_timer look(st.ex, kLook);
    co_await look.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return !conn.Mux->IsClosed();
}

}  // namespace

asio::awaitable<void> Converse(std::shared_ptr<State> st, std::shared_ptr<ServerConn> conn) {
  proto::Envelope env;
  bool isHello = proto::Decode(conn->HelloLine, env).ok() && env.Type == proto::kHello;
  std::string clientID = "c-" + std::to_string(st->nextClient++);
  st->events.Add("hello", clientID, conn->RemoteIP, conn->HelloLine);

  if (st->controls.stallHellos > 0) {
    --st->controls.stallHellos;
    asio::steady_timer stall(st->ex, st->controls.stallFor);
    co_await stall.async_wait(asio::as_tuple(asio::use_awaitable));
    if (conn->Mux->IsClosed()) co_return;
  }
  proto::HelloReply reply = answerHello(*st, *conn, isHello);
  if (!reply.OK) {
    (void)co_await conn->Send(proto::Wrap(proto::kHelloReply, reply));
    co_return;
  }
  auto client = std::make_shared<Client>();
  client->ID = clientID;
  client->Conn = conn;
  client->Since = std::chrono::system_clock::now();
  reply.ClientID = clientID;
  st->clients[clientID] = client;
  struct Forget {
    State& st;
    std::shared_ptr<Client> c;
    ~Forget() { ForgetClient(st, c); }
  } forget{*st, client};

  client->Send(proto::Wrap(proto::kHelloReply, reply));
  asio::co_spawn(st->ex, refuseStreams(conn->Mux), asio::detached);
  for (;;) {
    auto line = co_await conn->ReadLine();
    if (!line) break;  // end of stream, a broken session or a line over the limit
    proto::Envelope e;
    if (!proto::Decode(*line, e).ok() || e.Type != proto::kNewTunnel) continue;
    st->events.Add("new_tunnel", clientID, conn->RemoteIP, *line);
    if (takeRegistrationStall(st->controls)) {
      st->events.Add("registration_held", clientID, conn->RemoteIP, *line);
      if (!co_await holdRegistration(*st, *conn)) break;
    }
    proto::NewTunnel req;
    proto::TunnelReply r;
    if (auto s = proto::Decode(e.Data, req); !s) {
      r.ErrorCode = "bad_request";
      r.Error = "new_tunnel data does not parse";
    } else {
      r = Register(st, client, req);
    }
    client->Send(proto::Wrap(proto::kTunnelReply, r));
  }
}

}  // namespace zentu::devserver
