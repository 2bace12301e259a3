/*
 * Tests of text conversions. FormatDuration and ParseDuration convert Nanos to and from
 * unit-suffixed text, FormatRFC3339 and ParseRFC3339 handle timestamps with a chosen zone and
 * number of fraction digits, and JSONQuote, JSONText and JSONIndent render JSON. The local-zone
 * test sets TZ, calls tzset, and then restores the previous value.
 */
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/time_text.h"

namespace zentu {
namespace {

using std::chrono::milliseconds;

// Fractions drop trailing zeros, and values under a second use a single unit. Longer values split
// into h, m and s, keeping zero components in between ("2m0s", "1h0m2.5s").
TEST(Duration, Format) {
  struct {
    Nanos d;
    const char* want;
  } cases[] = {
      {Nanos(0), "0s"},
      {Nanos(1), "1ns"},
      {Nanos(1500), "1.5\u00b5s"},
      {Nanos(153200000), "153.2ms"},
      {milliseconds(1500), "1.5s"},
      {std::chrono::minutes(2), "2m0s"},
      {std::chrono::hours(1) + std::chrono::seconds(2) + milliseconds(500), "1h0m2.5s"},
      {-milliseconds(1500), "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Duration, Parse) {
  EXPECT_EQ(*ParseDuration("2h"), std::chrono::hours(2));
  EXPECT_EQ(*ParseDuration("1h30m"), std::chrono::minutes(90));
  EXPECT_EQ(*ParseDuration("1.5s"), milliseconds(1500));
  EXPECT_EQ(*ParseDuration("-300ms"), -milliseconds(300));
  EXPECT_EQ(*ParseDuration("0"), Nanos(0));
  // A bare number needs a unit; the one exception is "0".
  EXPECT_EQ(ParseDuration("5").error().text(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("5x").error().text(), "time: unknown unit \"x\" in duration \"5x\"");
  EXPECT_EQ(ParseDuration("").error().text(), "time: invalid duration \"\"");
  // 99999999999999 hours exceeds what int64 nanoseconds can hold, so parsing must fail rather than
  // wrap.
  EXPECT_FALSE(ParseDuration("99999999999999h").ok());
}

TEST(RFC3339, RoundTrip) {
  auto t = *ParseRFC3339("2026-12-16T07:12:57.120Z");
  // The default precision trims trailing zeros (".120" becomes ".12"), while an explicit digit
  // count pads or cuts to exactly that many.
  EXPECT_EQ(FormatRFC3339(t, Zone::UTC), "2026-12-16T07:12:57.12Z");
  EXPECT_EQ(FormatRFC3339(t, Zone::UTC, 3), "2026-12-16T07:12:57.120Z");
  EXPECT_EQ(FormatRFC3339(t, Zone::UTC, 0), "2026-12-16T07:12:57Z");
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2026-12-16T09:12:57+02:00"), Zone::UTC), "2026-12-16T07:12:57Z");
  EXPECT_FALSE(ParseRFC3339("2026-12-16 07:12:57").ok());
  // Beyond the nanosecond clock's range: an error, not an overflow.
  EXPECT_EQ(ParseRFC3339("4052-01-01T00:00:00Z").error().text(), "parsing time \"4052-01-01T00:00:00Z\": year out of range");
  // Years too far in the past are refused as well, just like those too far ahead.
  EXPECT_FALSE(ParseRFC3339("1000-01-01T00:00:00Z").ok());
}

// The calendar text is kept per second and zone: the same second in another zone, and the
// next second, must not reuse it.
TEST(RFC3339, LocalZoneAndSecondChanges) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // POSIX TZ syntax inverts the sign, so "-05:30" means 5 h 30 m east of UTC; the angle brackets
  // only name the zone.
  setenv("TZ", "<+0530>-05:30", 1);
  tzset();
  auto t = *ParseRFC3339("2026-12-16T07:12:57.5Z");
  EXPECT_EQ(FormatRFC3339(t, Zone::UTC), "2026-12-16T07:12:57.5Z");
  EXPECT_EQ(FormatRFC3339(t, Zone::Local), "2026-12-16T12:42:57.5+05:30");
  // 57.5 s plus 0.6 s crosses into second 58, so text kept for second 57 must not be reused.
  EXPECT_EQ(FormatRFC3339(t + std::chrono::milliseconds(600), Zone::Local, 3), "2026-12-16T12:42:58.100+05:30");
  // A time before 1970 has a negative offset, yet its fraction must still print as .25.
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("1969-12-31T23:59:59.25Z"), Zone::UTC), "1969-12-31T23:59:59.25Z");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(JSONText, Escaping) {
  EXPECT_EQ(JSONQuote("<a&b>\"\\\n\x01"), "\"\\u003ca\\u0026b\\u003e\\\"\\\\\\n\\u0001\"");
  EXPECT_EQ(JSONQuote("x\u2028y\xff"), "\"x\\u2028y\\ufffd\"");
  EXPECT_EQ(JSONQuote("Tiếng Việt"), "\"Tiếng Việt\"");
  nlohmann::ordered_json j;
  j["z"] = 1;
  j["a"] = nlohmann::ordered_json::array({true, 1.5, "s"});
  // ordered_json keeps insertion order, so "z" is written before "a".
  EXPECT_EQ(JSONText(j), "{\"z\":1,\"a\":[true,1.5,\"s\"]}");
  EXPECT_EQ(JSONIndent(j), "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    1.5,\n    \"s\"\n  ]\n}");
  EXPECT_EQ(JSONIndent(nlohmann::ordered_json::object()), "{}");
}

}  // namespace
}  // namespace zentu
