// The HTTP/1.x message plumbing of the forwarder: Beast parsers that only frame a message
// (heads are parsed, bodies are counted, never stored), readHead, and relay, which passes a
// body on byte for byte with its own framing (Content-Length, chunked, or up to the end of
// the connection) in pieces of at most one pooled block. Used by http_forward.cc.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/net_error.h"
#include "base/result.h"
#include "client/core/capture.h"
#include "client/core/reason.h"
#include "client/forward/io_buf.h"
#include "client/forward/read_batch.h"
#include "yamux/errors.h"
#include "yamux/stream.h"
#include "yamux/transfer_all_at_once.h"

namespace zentu::client::http_relay {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// A head (start line and header fields) must fit in one large block.
inline constexpr size_t kMaxHeadBytes = kLargeBlock;

// A body the parser only counts: the relay forwards the raw bytes itself.
struct CountBody {
  struct value_type {
    uint64_t n = 0;  // payload bytes, without chunk framing
    // When set, the first `limit` payload bytes are copied here as they pass.
    CapturedBody* keep = nullptr;
    size_t limit = 0;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      size_t n = asio::buffer_size(buffers);
      body_.n += n;
      if (body_.keep) {
        body_.keep->Size = body_.n;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
          size_t room = body_.limit - std::min(body_.limit, body_.keep->Kept.size());
          if (room == 0) break;
          asio::const_buffer b = *it;
          body_.keep->Kept.append(static_cast<const char*>(b.data()), std::min(room, b.size()));
        }
      }
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

template <bool isRequest>
using Parser = http::parser<isRequest, CountBody>;

template <bool isRequest>
void limitParser(Parser<isRequest>& p) {
  p.header_limit(static_cast<uint32_t>(kMaxHeadBytes));
  p.body_limit(boost::none);  // bodies stream through in pieces; there is no total limit
}

// Error texts of the two kinds of connection.
inline Error readError(asio::ip::tcp::socket& s, const error_code& ec) {
  error_code e1, e2;
  auto local = s.local_endpoint(e1), remote = s.remote_endpoint(e2);
  auto text = [](const asio::ip::tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); };
  return OpError("read", e1 ? "" : text(local), e2 ? "" : text(remote), ec);
}
inline Error writeError(asio::ip::tcp::socket& s, const error_code& ec) {
  error_code e1, e2;
  auto local = s.local_endpoint(e1), remote = s.remote_endpoint(e2);
  auto text = [](const asio::ip::tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); };
  return OpError("write", e1 ? "" : text(local), e2 ? "" : text(remote), ec);
}
inline Error readError(yamux::Stream&, const error_code& ec) { return yamux::MakeError(ec); }
inline Error writeError(yamux::Stream&, const error_code& ec) { return yamux::MakeError(ec); }

inline constexpr std::string_view kMalformedRequest = "malformed HTTP request";

inline Error parseError(const error_code& ec, bool isRequest) {
  if (ec == http::error::header_limit) return Error(isRequest ? "request header too large" : "response header too large");
  if (isRequest) return Error(std::string(kMalformedRequest)).WithCode(Reason::MalformedRequest);
  return Error("malformed HTTP response");
}

// Reads until `p` has parsed a whole head. The head stays at the front of buf (its length
// is returned) so that it can be forwarded as it came; bytes behind it stay too. The error
// is "EOF" when the connection ends before any byte of the head.
template <class Conn, bool isRequest>
asio::awaitable<Result<size_t>> readHead(Conn& conn, IoBuf& buf, Parser<isRequest>& p, size_t readSize) {
  size_t parsed = 0;
  for (;;) {
    if (buf.size() > parsed) {
      error_code ec;
      parsed += p.put(asio::buffer(buf.begin() + parsed, buf.size() - parsed), ec);
      if (p.is_header_done()) co_return parsed;
      if (ec && ec != http::error::need_more) co_return parseError(ec, isRequest);
    }
    auto room = buf.prepare(readSize);
    if (room.size() == 0) co_return parseError(http::error::header_limit, isRequest);
    auto [ec, n] = co_await conn.async_read_some(room, asio::as_tuple(asio::use_awaitable));
    buf.commit(n);
    if (ec && n == 0) {
      if (ec == asio::error::eof && !buf.empty()) co_return Error("unexpected EOF");
      co_return readError(conn, ec);
    }
  }
}

// How a relay ended when it did not finish: reading the message or writing it failed.
struct RelayFailure {
  bool reading = false;
  Error err;
};

// Passes the message whose head `p` has parsed on from `in` to `out`: the head's `held`
// bytes at the front of buf (or `newHead` in their place), then the body, raw, as far as
// the parser frames it. Bytes behind the message stay in buf. Consumes the head.
template <class In, class Out, bool isRequest>
asio::awaitable<std::optional<RelayFailure>> relay(Parser<isRequest>& p, In& in, IoBuf& buf, size_t held, Out& out,
                                                   asio::const_buffer newHead, size_t readSize) {
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  size_t skip = newHead.size() ? held : 0;  // parsed bytes replaced by newHead
  p.eager(true);
  // Sends what is parsed so far; called before every read so nothing waits in buf.
  auto flush = [&]() -> asio::awaitable<std::optional<RelayFailure>> {
    std::array<asio::const_buffer, 2> pieces{newHead, asio::buffer(buf.begin() + skip, held - skip)};
    newHead = {};
    auto [ec, n] = co_await asio::async_write(out, pieces, yamux::TransferAllAtOnce{}, tuple);
    buf.consume(held);
    held = skip = 0;
    if (ec) co_return RelayFailure{false, writeError(out, ec)};
    co_return std::nullopt;
  };

  while (!p.is_done()) {
    if (buf.size() > held) {
      error_code ec;
      size_t n = p.put(asio::buffer(buf.begin() + held, buf.size() - held), ec);
      held += n;
      if (ec && ec != http::error::need_more) co_return RelayFailure{true, parseError(ec, isRequest)};
      if (!ec && n > 0) continue;
    }
    if (held > 0 || newHead.size()) {
      if (auto f = co_await flush()) co_return f;
    }
    auto room = buf.prepare(readSize);
    if (room.size() == 0) co_return RelayFailure{true, parseError(http::error::header_limit, isRequest)};
    auto [ec, n] = co_await readBatch(in, buf, readSize);
    // A body that keeps filling the block moves to a bulk one: fewer, larger system calls.
    if (n >= room.size() && readSize == kLargeBlock) readSize = kBulkBlock;
    if (ec && n == 0) {
      if (ec == asio::error::eof && p.need_eof()) {
        error_code eofEc;
        p.put_eof(eofEc);
        break;
      }
      co_return RelayFailure{true, ec == asio::error::eof ? Error("unexpected EOF") : readError(in, ec)};
    }
  }
  if (held > 0 || newHead.size()) {
    if (auto f = co_await flush()) co_return f;
  }
  co_return std::nullopt;
}

}  // namespace zentu::client::http_relay
