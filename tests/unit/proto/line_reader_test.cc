#include "proto/line_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>

#include "../../support/run_co.h"

namespace zentu::proto {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

// A connected pair: `input` is written to one end (which is closed afterwards unless
// keepOpen), the reader works on the other end.
struct Pipe {
  asio::io_context io;
  Socket reader{io}, writer{io};
  Pipe() { asio::local::connect_pair(reader, writer); }
  // Written while the reader runs: a large input would not fit the socket's buffer.
  void feed(std::string input, bool keepOpen = false) {
    auto write = [](Socket& w, std::string in, bool keep) -> asio::awaitable<void> {
      co_await asio::async_write(w, asio::buffer(in), asio::use_awaitable);
      if (!keep) w.shutdown(Socket::shutdown_send);
    };
    asio::co_spawn(io, write(writer, std::move(input), keepOpen), asio::detached);
  }
};

// All lines until the reader stops, then the error that stopped it.
std::pair<std::vector<std::string>, std::string> readAll(Pipe& p) {
  return testing::RunCo(p.io, [&]() -> asio::awaitable<std::pair<std::vector<std::string>, std::string>> {
    LineBuffer buf;
    std::vector<std::string> lines;
    for (;;) {
      auto line = co_await ReadLine(p.reader, buf);
      if (!line) co_return std::pair{lines, line.error().text()};
      lines.push_back(*line);
    }
  }());
}

TEST(LineReader, SplitsLines) {
  std::string longest(kMaxLine - 1, 'x');  // with its line feed exactly 64 KiB
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    std::string end;
  } cases[] = {
      {"a\nb\r\n\nc", {"a", "b", "", "c"}, "EOF"},  // CR before LF dropped, last line without LF counts
      {"a\rb\n", {"a\rb"}, "EOF"},
      {"", {}, "EOF"},
      {longest + "\nnext\n", {longest, "next"}, "EOF"},
      {"ok\n" + std::string(kMaxLine, 'y') + "\nnever\n", {"ok"}, std::string(kLineTooLong)},
      {std::string(kMaxLine, 'z'), {}, std::string(kLineTooLong)},
  };
  for (const auto& c : cases) {
    Pipe p;
    p.feed(c.input);
    auto [lines, end] = readAll(p);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(end, c.end);
  }
}

TEST(LineReader, BufferGrowsOnlyToTheLimit) {
  LineBuffer buf;
  EXPECT_EQ(buf.Capacity(), kInitialLineBuffer);
  size_t filled = 0;
  for (auto space = buf.Space(); !space.empty(); space = buf.Space()) {
    std::fill(space.begin(), space.end(), 'x');
    buf.Commit(space.size());
    filled += space.size();
    EXPECT_FALSE(buf.Next());
  }
  EXPECT_EQ(filled, kMaxLine);
  EXPECT_EQ(buf.Capacity(), kMaxLine);
}

TEST(StreamHeader, KeepsBytesBehindTheLine) {
  Pipe p;
  p.feed("{\"tunnel_id\":\"t1\",\"remote_ip\":\"198.51.100.7\"}\r\nGET / HTTP/1.1\r\n\r\n", true);
  auto got = testing::RunCo(p.io, ReadStreamHeader(p.reader));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Header.TunnelID, "t1");
  EXPECT_EQ(got->Header.RemoteIP, "198.51.100.7");
  EXPECT_EQ(got->Rest, "GET / HTTP/1.1\r\n\r\n");
}

TEST(StreamHeader, FailsCleanly) {
  struct Case {
    std::string input;
    bool keepOpen;
    std::string err;
  } cases[] = {
      // A header line that never ends, while the peer keeps the stream open.
      {std::string(kMaxHeaderLine + 10, 'h'), true, std::string(kLineTooLong)},
      {"{\"tunnel_id\":\"t1\"}", false, "EOF"},  // no line feed before the end
      {"not json\n", false, "json: invalid JSON text"},
      {"{\"tunnel_id\":1}\n", false, "json: field \"tunnel_id\" is not a string"},
  };
  for (const auto& c : cases) {
    Pipe p;
    p.feed(c.input, c.keepOpen);
    auto got = testing::RunCo(p.io, ReadStreamHeader(p.reader));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.err);
  }
}

}  // namespace
}  // namespace zentu::proto
