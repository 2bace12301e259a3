// Reading lines from any Asio byte stream (a multiplexed stream, a TLS stream, a socket): the
// control stream's line reader and the header line at the head of a data stream. Included only
// by network code, so Asio stays out of the widely used headers.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/net_error.h"
#include "base/result.h"
#include "proto/line_buffer.h"
#include "proto/messages.h"

namespace zentu::proto {

namespace asio = boost::asio;

// A data stream's header line may be as long as a control line; anything longer is hostile.
inline constexpr size_t kMaxHeaderLine = 64 * 1024;

inline constexpr std::string_view kLineTooLong = "line too long";

// Reads the next line into the buffer's care. The error is "EOF" at the end of the stream,
// kLineTooLong when a line does not fit, or the read error. With lastLineCounts, bytes left
// at the clean end of the stream without a line feed are returned as a final line (not
// after a failed or cancelled read: that part of a line may be cut short).
template <class Stream>
asio::awaitable<Result<std::string>> ReadLine(Stream& stream, LineBuffer& buf, bool lastLineCounts = true) {
  for (;;) {
    if (auto line = buf.Next()) co_return std::move(*line);
    std::span<char> space = buf.Space();
    if (space.empty()) co_return Error(std::string(kLineTooLong));
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                   asio::as_tuple(asio::use_awaitable));
    buf.Commit(n);
    if (!ec) continue;
    if (auto line = buf.Next()) co_return std::move(*line);
    if (lastLineCounts && ec == asio::error::eof)
      if (auto last = buf.Last()) co_return std::move(*last);
    co_return NetError(ec);
  }
}

// The parsed header of a data stream and the bytes that came behind its line feed, which
// belong to the forwarded connection.
struct HeaderRead {
  StreamHeader Header;
  std::string Rest;
};

template <class Stream>
asio::awaitable<Result<HeaderRead>> ReadStreamHeader(Stream& stream, size_t limit = kMaxHeaderLine) {
  LineBuffer buf(kInitialLineBuffer, limit);
  Result<std::string> line = co_await ReadLine(stream, buf, /*lastLineCounts=*/false);
  if (!line) co_return line.error();
  HeaderRead out;
  if (auto st = Decode(*line, out.Header); !st) co_return st.error();
  out.Rest = buf.TakeRest();
  co_return out;
}

}  // namespace zentu::proto
