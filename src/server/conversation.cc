// The control conversation from the server's side: hello checks and reply, then one
// tunnel_reply per new_tunnel, in order, until the client goes away.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state.h"

namespace zentu::server {

namespace {

proto::HelloReply refusal(std::string code, std::string msg) {
  proto::HelloReply r;
  r.ErrorCode = std::move(code);
  r.Error = std::move(msg);
  return r;
}

// The answer to a hello, or a refusal; the policy of the client it accepts.
proto::HelloReply answerHello(State& st, const ServerConn& conn, bool isHello, ClientPolicy* policy) {
  if (auto r = st.hooks->RefuseHello()) return *r;
  if (!isHello) return refusal("bad_hello", "the first line must be a hello");
  if (conn.Hello.ProtoVersion != proto::kProtoVersion)
    return refusal("version_mismatch", "this server speaks protocol version 1");
  if (st.draining) return refusal("server_full", "the server is restarting");
  auto p = st.hooks->Authenticate(conn.Hello.Token);
  if (!p) return refusal("auth_denied", "invalid token");
  *policy = std::move(*p);
  proto::HelloReply r;
  r.OK = true;
  r.ServerUID = st.uid;
  r.ServerVersion = st.version;
  r.ExposeMode = "subdomain";
  r.PublicHost = st.cfg.Domain;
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

}  // namespace

asio::awaitable<void> Converse(std::shared_ptr<State> st, std::shared_ptr<ServerConn> conn) {
  proto::Envelope env;
  bool isHello = proto::Decode(conn->HelloLine, env).ok() && env.Type == proto::kHello;
  std::string clientID = "c-" + std::to_string(st->nextClient++);
  st->hooks->Event("hello", clientID, conn->RemoteIP, conn->HelloLine);
  ++st->counts.hellos;
  if (!co_await st->hooks->BeforeHelloReply(*conn)) co_return;
  ClientPolicy policy;
  proto::HelloReply reply = answerHello(*st, *conn, isHello, &policy);
  if (!reply.OK) {
    ++st->counts.helloRefusals;
    (void)co_await conn->Send(proto::Wrap(proto::kHelloReply, reply));
    co_return;
  }
  auto client = std::make_shared<Client>();
  client->ID = clientID;
  client->Conn = conn;
  client->Since = std::chrono::system_clock::now();
  client->Policy = std::move(policy);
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
    st->hooks->Event("new_tunnel", clientID, conn->RemoteIP, *line);
    if (!co_await st->hooks->BeforeRegistration(*conn, clientID, *line)) break;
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

}  // namespace zentu::server
