#include "base/base64.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, DecodesOnlyPaddedStandardText) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks are skipped
      {"//4A", std::string("\xff\xfe\x00", 3)},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},      // too much padding
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Zm=v", std::nullopt},
      {"Zm9v ", std::nullopt},     // spaces are the caller's to trim
      {"-_8A", std::nullopt},      // URL alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zentu
