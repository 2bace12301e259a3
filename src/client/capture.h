// What the forwarder hands to the local inspector for each HTTP exchange: heads as they
// came and the first bytes of both bodies. The forwarder copies only what its relay buffers
// already hold, up to the sink's limit, so capture costs no extra reads or writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zentu::client {

// Header fields in their order and spelling; repeated names stay repeated.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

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
  std::string Proto;  // "HTTP/1.1"
  HeaderList ReqHeaders;
  CapturedBody ReqBody;
  int Status = 0;
  HeaderList ResHeaders;
  CapturedBody ResBody;
  std::string ReplayOf;  // the id of the entry this one replays
};

class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Body bytes kept per side.
  virtual size_t BodyLimit() const = 0;
  // Takes one finished exchange; must not block.
  virtual void Add(Exchange e) = 0;
  // A forwarded connection of a tunnel (HTTP or TCP) opens and closes.
  virtual void ConnOpen(const std::string& tunnel) = 0;
  virtual void ConnClose(const std::string& tunnel) = 0;
};

}  // namespace zentu::client
