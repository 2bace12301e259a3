/*
 * Tests for Sprintf and Errorf. Each case compares formatted output with the expected text for
 * verbs, widths, precision and flags, including the marker texts for missing, mismatched and extra
 * arguments. The Errorf test checks that %w keeps the wrapped Error as a cause while %v keeps only
 * its text.
 */
#include <cstdint>
#include "base/format.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(Format, Verbs) {
  // Widths and precision count code points, not bytes: "Xác thực" pads to 10 with two spaces, and
  // "%.2s" keeps two of three CJK characters. %.0f of 2.5 gives "2".
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s=%d", "a", 42), "a=42"},
      {Sprintf("%x %X", 255, 255), "ff FF"},
      {Sprintf("%x", std::string("\x01\xab")), "01ab"},
      {Sprintf("%q", "a\"b\n\x01\xff"), "\"a\\\"b\\n\\x01\\xff\""},
      {Sprintf("%q", "héllo\u2028"), "\"héllo\\u2028\""},
      {Sprintf("%v %v %v", true, 7, "x"), "true 7 x"},
      {Sprintf("%.0f|%.1f|%.1f", 2.5, 0.25, 153.24), "2|0.2|153.2"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("[%-8s][%8s]", "ab", "ab"), "[ab      ][      ab]"},
      {Sprintf("[%-10s]", "Xác thực"), "[Xác thực  ]"},
      {Sprintf("[%-*s]", 5, "ab"), "[ab   ]"},
      {Sprintf("[%05d]", -42), "[-0042]"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a", 1), "a%!(EXTRA int=1)"},
      {Sprintf("%v", 1.5), "1.5"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%.2s", "日本語"), "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A width taken from an argument is capped, also at the most negative integer (which cannot
// be negated).
TEST(Format, StarWidthFromExtremeArguments) {
  EXPECT_EQ(Sprintf("%*d|", -3, 7), "7  |");
  // Both extremes yield exactly 1,000,000 characters, so the width's magnitude is capped without
  // negating INT64_MIN. A small negative width such as -3 left-aligns, as the '-' flag does.
  EXPECT_EQ(Sprintf("%*d", INT64_MIN, 7).size(), 1000000u);
  EXPECT_EQ(Sprintf("%*d", INT64_MAX, 7).size(), 1000000u);
}

TEST(Format, ErrorfWrapsCause) {
  Error inner = Error::Fatal("quota", "too many");
  // %w inserts the inner text "quota: too many" and also records inner as the cause, so asFatal
  // reaches the Fatal code through the wrapper.
  Error outer = Errorf("tunnel %q: %w", "web", inner);
  EXPECT_EQ(outer.text(), "tunnel \"web\": quota: too many");
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(asFatal(outer), nullptr);
  EXPECT_EQ(asFatal(outer)->Code, "quota");
  EXPECT_EQ(asFatal(Errorf("x: %v", inner)), nullptr) << "%v keeps no cause";
}

TEST(Format, APIErrorText) {
  // With an empty message the text is the code plus the HTTP status. With a message it is "code:
  // message", and the status is left out.
  EXPECT_EQ(Error::API(401, "unauthorized", "").text(), "unauthorized (HTTP 401)");
  EXPECT_EQ(Error::API(400, "invalid_grant", "reused").text(), "invalid_grant: reused");
}

}  // namespace
}  // namespace zentu
