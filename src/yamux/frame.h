// The 12-byte frame header of the multiplexer's wire format (big-endian): version, type,
// flags, stream id, length. Used by the session's reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentu::yamux::detail {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr uint8_t kProtoVersion = 0;

enum FrameType : uint8_t {
  kTypeData = 0,          // followed by `length` bytes of payload
  kTypeWindowUpdate = 1,  // `length` is the window increment
  kTypePing = 2,          // `length` is an opaque value echoed in the answer
  kTypeGoAway = 3,        // `length` is the go-away code
};

enum FrameFlag : uint16_t {
  kFlagSYN = 1,
  kFlagACK = 2,
  kFlagFIN = 4,
  kFlagRST = 8,
};

enum GoAwayCode : uint32_t {
  kGoAwayNormal = 0,
  kGoAwayProtoErr = 1,
  kGoAwayInternalErr = 2,
};

struct Header {
  uint8_t version = kProtoVersion;
  uint8_t type = kTypeData;
  uint16_t flags = 0;
  uint32_t streamId = 0;
  uint32_t length = 0;
};

void EncodeHeader(const Header& h, uint8_t* out);
Header DecodeHeader(const uint8_t* in);

}  // namespace zentu::yamux::detail
