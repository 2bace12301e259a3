// A hand-driven peer for the multiplexer's tests: a plain socket that sends exactly the
// frames (or bytes) a test gives it and reads back the frames the session sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "yamux/frame.h"

namespace zentu::yamux::test {

using detail::Header;

inline Header Frame(uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
  return Header{detail::kProtoVersion, type, flags, id, length};
}

inline std::string Bytes(const Header& h, const std::string& payload = "") {
  std::string out(detail::kHeaderSize, '\0');
  detail::EncodeHeader(h, reinterpret_cast<uint8_t*>(out.data()));
  return out + payload;
}

struct RawPeer {
  TcpSocket sock;

  asio::awaitable<void> Send(const std::string& bytes) {
    co_await asio::async_write(sock, asio::buffer(bytes), kTuple);
  }

  // The next frame (its payload skipped or returned), or nothing at the end.
  asio::awaitable<std::optional<Header>> Next(std::string* payload = nullptr) {
    uint8_t hdr[detail::kHeaderSize];
    auto [ec, n] = co_await asio::async_read(sock, asio::buffer(hdr), kTuple);
    if (ec) co_return std::nullopt;
    Header h = detail::DecodeHeader(hdr);
    if (h.type == detail::kTypeData && h.length > 0) {
      std::string body(h.length, '\0');
      auto [ec2, n2] = co_await asio::async_read(sock, asio::buffer(body), kTuple);
      if (ec2) co_return std::nullopt;
      if (payload) *payload = std::move(body);
    }
    co_return h;
  }

  asio::awaitable<std::vector<Header>> ReadUntilEnd() {
    std::vector<Header> out;
    while (auto h = co_await Next()) out.push_back(*h);
    co_return out;
  }
};

// A session (client or server role) whose peer is a RawPeer.
struct RawPair {
  asio::io_context io;
  std::shared_ptr<Session> session;
  std::optional<RawPeer> peer;

  explicit RawPair(bool client, const Config& config = Config()) {
    auto [a, b] = TcpPair(io);
    auto t = MakeTcpTransport(std::move(a));
    session = (client ? Session::Client(std::move(t), config) : Session::Server(std::move(t), config)).value();
    peer.emplace(RawPeer{std::move(b)});
  }
  template <class Fn>
  void Run(Fn body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    EXPECT_TRUE(RunCo(io, body(), limit)) << "the test body did not finish";
  }
  ~RawPair() {
    session->Close();
    io.restart();
    io.poll();
  }
};

}  // namespace zentu::yamux::test
