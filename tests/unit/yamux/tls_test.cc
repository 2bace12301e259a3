#include <openssl/err.h>
#include <openssl/ssl.h>

#include "session_fixture.h"
#include "yamux/tls_conn.h"
#include "yamux/tls_transport.h"

namespace zentu::yamux::test {
namespace {

// Two connected TLS 1.3 connections on one io_context; the contexts outlive them.
struct TlsPair {
  asio::io_context io;
  asio::ssl::context clientCtx{asio::ssl::context::tls_client};
  asio::ssl::context serverCtx{asio::ssl::context::tls_server};
  std::pair<std::unique_ptr<TlsConn>, std::unique_ptr<TlsConn>> conns;

  TlsPair() {
    MakeTlsContexts(clientCtx, serverCtx);
    conns = TlsConnPair(io, io, clientCtx, serverCtx);
  }
};

// Over TLS the transport coalesces headers and small payloads into records; whatever the
// mix of frame sizes, every byte arrives in order.
TEST(Tls, SessionOverTls13CarriesLargeAndSmallWrites) {
  TlsPair p;
  auto& io = p.io;
  auto& [a, b] = p.conns;
  EXPECT_EQ(SSL_version(a->native_handle()), TLS1_3_VERSION);
  auto client = Session::Client(MakeTlsTransport(std::move(a))).value();
  auto server = Session::Server(MakeTlsTransport(std::move(b))).value();

  std::string big = Pattern(2 * 1024 * 1024 + 3, 11);
  std::string small;
  auto body = [&]() -> asio::awaitable<void> {
    auto up = (co_await client->Open()).value();
    auto chatty = (co_await client->Open()).value();
    auto upIn = (co_await server->Accept()).value();
    auto chattyIn = (co_await server->Accept()).value();
    auto bulk = [&]() -> asio::awaitable<void> {
      EXPECT_FALSE(co_await WriteString(*up, big));
      up->CloseWrite();
    };
    auto trickle = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 500; ++i) {
        std::string piece = std::to_string(i) + ",";
        small += piece;
        EXPECT_FALSE(co_await WriteString(*chatty, piece));
      }
      chatty->CloseWrite();
    };
    asio::co_spawn(io, bulk(), asio::detached);
    asio::co_spawn(io, trickle(), asio::detached);
    auto [gotBig, ec1] = co_await ReadToEnd(*upIn);
    auto [gotSmall, ec2] = co_await ReadToEnd(*chattyIn);
    EXPECT_TRUE(gotBig == big);
    EXPECT_EQ(gotSmall, small);
    EXPECT_TRUE((co_await client->Ping()).ok());
  };
  EXPECT_TRUE(RunCo(io, body()));
  client->Close();
  server->Close();
  io.restart();
  io.poll();
}

// A short write sits in a partly filled record until the writer goes idle; closing the
// session straight after the write completes must still send it.
TEST(Tls, CloseRightAfterAWriteStillDeliversIt) {
  TlsPair p;
  auto& io = p.io;
  auto& [a, b] = p.conns;
  auto client = Session::Client(MakeTlsTransport(std::move(a))).value();
  auto server = Session::Server(MakeTlsTransport(std::move(b))).value();

  auto body = [&]() -> asio::awaitable<void> {
    auto out = (co_await client->Open()).value();
    EXPECT_FALSE(co_await WriteString(*out, "last words"));
    client->Close();
    auto in = (co_await server->Accept()).value();
    auto [got, ec] = co_await ReadToEnd(*in);
    EXPECT_EQ(got, "last words");
  };
  EXPECT_TRUE(RunCo(io, body()));
  server->Close();
  io.restart();
  io.poll();
}

// Records that reached the socket together come out of one read together: a reader is
// not woken once per record.
TEST(Tls, OneReadTakesEveryRecordAlreadyReceived) {
  TlsPair p;
  auto& io = p.io;
  auto& [a, b] = p.conns;
  std::string sent = Pattern(3 * 16 * 1024 + 5, 3);  // four records
  auto body = [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(a->Encrypt(sent.data(), sent.size()));
    EXPECT_FALSE(co_await a->Send());  // on loopback the bytes are in b's socket now
    std::string got(sent.size() + 100, '\0');
    IoResult r = co_await b->ReadSome(asio::buffer(got));
    EXPECT_FALSE(r.ec);
    got.resize(r.n);
    EXPECT_TRUE(got == sent) << r.n << " of " << sent.size() << " bytes";
  };
  EXPECT_TRUE(RunCo(io, body()));
}

// An error some other code left in the thread's OpenSSL queue is not this connection's: a
// read that has to wait for its records still gets them.
TEST(Tls, AStaleErrorInTheQueueDoesNotFailARead) {
  TlsPair p;
  auto& io = p.io;
  auto& [a, b] = p.conns;
  auto body = [&]() -> asio::awaitable<void> {
    auto later = [&]() -> asio::awaitable<void> {
      EXPECT_FALSE(a->Encrypt("late", 4));
      EXPECT_FALSE(co_await a->Send());
    };
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    asio::co_spawn(io, later(), asio::detached);
    std::string got(16, '\0');
    IoResult r = co_await b->ReadSome(asio::buffer(got));
    EXPECT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(got.substr(0, r.n), "late");
  };
  EXPECT_TRUE(RunCo(io, body()));
}

}  // namespace
}  // namespace zentu::yamux::test
