/*
 * Checks that a header encodes to twelve big-endian bytes (version, type, a 16-bit flags field,
 * stream id, length) and decodes back unchanged.
 */
#include "yamux/frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zentu::yamux::detail {
namespace {

TEST(Frame, HeaderIsTwelveBigEndianBytes) {
  Header h{0, kTypeWindowUpdate, kFlagSYN | kFlagFIN, 0x01020304, 0xA0B0C0D0};
  uint8_t out[kHeaderSize];
  EncodeHeader(h, out);
  const uint8_t want[] = {0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
  Header back = DecodeHeader(out);
  EXPECT_EQ(back.type, h.type);
  EXPECT_EQ(back.flags, h.flags);
  EXPECT_EQ(back.streamId, h.streamId);
  EXPECT_EQ(back.length, h.length);
}

}  // namespace
}  // namespace zentu::yamux::detail
