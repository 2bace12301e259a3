/*
 * Writes and reads the 12-byte frame header one byte at a time, in big-endian order, so the result
 * does not depend on host byte order or pointer alignment.
 */
#include "yamux/frame.h"

namespace zentu::yamux::detail {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The bytes are promoted to int before the shift; the result is at most 0xFFFF, so the uint16_t
// cast loses nothing.
uint16_t Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, so p[0] << 24 never shifts into the sign bit
  // of an int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// out must have room for kHeaderSize bytes; for example, streamId 5 becomes 00 00 00 05 at offsets
// 4 to 7.
void EncodeHeader(const Header& h, uint8_t* out) {
  out[0] = h.version;
  out[1] = h.type;
  Put16(out + 2, h.flags);
  Put32(out + 4, h.streamId);
  Put32(out + 8, h.length);
}

Header DecodeHeader(const uint8_t* in) {
  Header h;
  h.version = in[0];
  h.type = in[1];
  h.flags = Get16(in + 2);
  h.streamId = Get32(in + 4);
  h.length = Get32(in + 8);
  return h;
}

}  // namespace zentu::yamux::detail
