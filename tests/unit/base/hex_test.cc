/*
 * Checks that HexLower writes lowercase pairs and that HexDecode accepts either case. HexDecode
 * rejects odd lengths, non-hex characters and surrounding spaces, and decodes empty input to an
 * empty string.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  EXPECT_EQ(HexLower(std::string_view("\x00\x7f\xab\xff", 4)), "007fabff");
  EXPECT_EQ(HexDecode("007FabfF"), std::string("\x00\x7f\xab\xff", 4));
  EXPECT_EQ(HexDecode(""), "");
  for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) EXPECT_FALSE(HexDecode(bad)) << bad;
}

}  // namespace
}  // namespace zentu
