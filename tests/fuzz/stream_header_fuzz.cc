// The header line at the head of a data stream, read the way the forwarder reads it (Asio
// coroutine over a stream that delivers the bytes in pieces). What follows the line must come
// back unchanged as the connection's first bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_check.h"
#include "mem_stream.h"
#include "proto/line_reader.h"

namespace asio = boost::asio;
using namespace zentu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t limit = in.ConsumeBool() ? 128 : proto::kMaxHeaderLine;
  std::vector<size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(in.ConsumeIntegralInRange<size_t>(1, 300));
  std::string bytes = in.ConsumeRemainingBytesAsString();

  asio::io_context io;
  fuzz::MemStream stream(io.get_executor(), bytes, pieces);
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto got = co_await proto::ReadStreamHeader(stream, limit);
        done = true;
        if (!got) co_return;
        size_t lf = bytes.find('\n');
        FUZZ_CHECK(lf != std::string::npos && lf < limit);
        // The bytes behind the line are a prefix of the rest of the input.
        FUZZ_CHECK(bytes.compare(lf + 1, got->Rest.size(), got->Rest) == 0);
        // A header that decoded encodes to a line that decodes to the same record.
        proto::StreamHeader again;
        FUZZ_CHECK(proto::Decode(proto::Encode(got->Header), again));
        FUZZ_CHECK(again.TunnelID == got->Header.TunnelID && again.RemoteIP == got->Header.RemoteIP);
      },
      asio::detached);
  io.run();
  FUZZ_CHECK(done);
  return 0;
}
