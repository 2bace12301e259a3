// What the forwarder hands to the local inspector for each HTTP exchange: heads as they
// came and the first bytes of both bodies. The forwarder copies only what its relay buffers
// already hold, up to the sink's limit, so capture costs no extra reads or writes. Heads are
// kept as their raw text (one copy each) and split into fields only when someone looks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu::client {

// Header fields in their order and spelling; repeated names stay repeated.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The fields of a head that a parser has already accepted: its start line and fields, with or
// without the blank line. Continuation lines (obs-fold) join the field before with one space.
HeaderList HeadFields(std::string_view head);

struct CapturedBody {
  std::string Kept;   // the first bytes, at most the sink's limit
  uint64_t Size = 0;  // every payload byte seen (without chunk framing)
  bool Truncated() const { return Size > Kept.size(); }
};

struct Exchange {
  std::string Tunnel;
  std::string RemoteAddr;
  std::chrono::system_clock::time_point Start;
  std::chrono::nanoseconds Dur{0};
  std::string Method;
  std::string URI;
  std::string Proto;    // "HTTP/1.1"
  std::string ReqHead;  // as it came: start line, fields and the blank line
  CapturedBody ReqBody;
  int Status = 0;
  std::string ResHead;
  CapturedBody ResBody;
  std::string ReplayOf;  // the id of the entry this one replays
  std::string ID;        // given by the sink when it takes the exchange
};

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Body bytes kept per side.
  virtual size_t BodyLimit() const = 0;
  // Takes one finished exchange; must not block. It is handed over whole, made where it was
  // filled, so that nothing is copied or moved on the forwarding path.
  virtual void Add(std::shared_ptr<Exchange> e) = 0;
  // A forwarded connection of a tunnel (HTTP or TCP) opens and closes.
  virtual void ConnOpen(const std::string& tunnel) = 0;
  virtual void ConnClose(const std::string& tunnel) = 0;
};

}  // namespace zentu::client
