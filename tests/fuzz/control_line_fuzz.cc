// Control lines from a hostile tunnel server: the line splitter (fed in pieces whose sizes
// the input chooses), the classifier the session's reader applies, and every record decoder.
// A record that decodes must encode to text that decodes to the same encoding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "proto/control.h"
#include "proto/line_buffer.h"
#include "proto/messages.h"

using namespace zentu::proto;

namespace {

template <class Record>
void decodeAndRoundTrip(const std::string& line) {
  Record r;
  if (!Decode(line, r)) return;
  std::string once = Encode(r);
  Record again;
  FUZZ_CHECK(Decode(once, again));
  FUZZ_CHECK(Encode(again) == once);
}

void decodeAll(const std::string& line) {
  (void)ClassifyControlLine(line);
  decodeAndRoundTrip<Envelope>(line);
  decodeAndRoundTrip<Hello>(line);
  decodeAndRoundTrip<HelloReply>(line);
  decodeAndRoundTrip<NewTunnel>(line);
  decodeAndRoundTrip<TunnelReply>(line);
  decodeAndRoundTrip<TunnelClosed>(line);
  decodeAndRoundTrip<Kick>(line);
  Envelope env;
  if (Decode(line, env) && !env.Data.empty()) {
    decodeAndRoundTrip<TunnelReply>(env.Data);
    decodeAndRoundTrip<TunnelClosed>(env.Data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // A small limit so that "line too long" is reached often.
  size_t limit = in.ConsumeBool() ? 64 : kMaxLine;
  LineBuffer buf(16, limit);
  std::string rest = in.ConsumeRemainingBytesAsString();
  size_t pos = 0;
  size_t step = 1;
  while (pos < rest.size()) {
    while (auto line = buf.Next()) {
      FUZZ_CHECK(line->size() < limit);
      FUZZ_CHECK(line->find('\n') == std::string::npos);
      decodeAll(*line);
    }
    auto space = buf.Space();
    if (space.empty()) return 0;  // line too long: the session ends here
    size_t n = std::min({space.size(), rest.size() - pos, step});
    std::memcpy(space.data(), rest.data() + pos, n);
    buf.Commit(n);
    pos += n;
    step = step * 3 % 97 + 1;  // varied piece sizes, the same for the same input
    FUZZ_CHECK(buf.Capacity() <= limit);
  }
  while (auto line = buf.Next()) decodeAll(*line);
  if (auto last = buf.Last()) decodeAll(*last);
  return 0;
}
