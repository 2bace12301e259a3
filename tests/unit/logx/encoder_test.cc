/*
 * Pins the exact bytes AppendAttr and AppendRecord produce in the text and JSON formats. Text and
 * JSON wrap AppendAttr, and each attribute carries its own leading space or comma. RecordLayout
 * builds whole records at a fixed instant in a fixed zone.
 */
#include "logx/encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>

#include "env_guard.h"

namespace zentu::logx {
namespace {

std::string Text(const Attr& a) {
  std::string out;
  AppendAttr(out, Format::Text, a);
  return out;
}

std::string JSON(const Attr& a) {
  std::string out;
  AppendAttr(out, Format::JSON, a);
  return out;
}

TEST(Encoder, TextValues) {
  Error err("dial tcp 127.0.0.1:1: connect: connection refused");
  struct {
    std::string got, want;
  } cases[] = {
      {Text({"k", "plain"}), " k=plain"},
      {Text({"k", ""}), " k=\"\""},
      {Text({"k", "a b"}), " k=\"a b\""},
      {Text({"k", "a=b"}), " k=\"a=b\""},
      {Text({"k", "say \"hi\""}), " k=\"say \\\"hi\\\"\""},
      {Text({"k", "line\nbreak"}), " k=\"line\\nbreak\""},
      {Text({"k", "back\\slash"}), " k=back\\slash"},
      {Text({"k", "héllo"}), " k=héllo"},
      {Text({"k", "bad\xff"}), " k=\"bad\\xff\""},
      {Text({"k", "no\u00a0break"}), " k=\"no\\u00a0break\""},
      {Text({"a key", 1}), " \"a key\"=1"},
      {Text({"n", -42}), " n=-42"},
      {Text({"n", uint64_t{18446744073709551615u}}), " n=18446744073709551615"},
      {Text({"f", 1.5}), " f=1.5"},
      {Text({"f", 1e6}), " f=1e+06"},
      {Text({"ok", true}), " ok=true"},
      {Text({"wait", std::chrono::minutes(2)}), " wait=2m0s"},
      {Text({"rtt", std::chrono::microseconds(153200)}), " rtt=153.2ms"},
      {Text({"err", err}), " err=\"dial tcp 127.0.0.1:1: connect: connection refused\""},
  };
  // Text leaves a value bare unless it is empty or holds a space, an equals sign, a quote, a
  // control character, a no-break space or invalid UTF-8. Backslashes and plain accented letters
  // stay unquoted. Durations print as 2m0s or 153.2ms.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Encoder, JSONValues) {
  struct {
    std::string got, want;
  } cases[] = {
      {JSON({"k", "<a&b>"}), ",\"k\":\"\\u003ca\\u0026b\\u003e\""},
      {JSON({"k", ""}), ",\"k\":\"\""},
      {JSON({"n", -3}), ",\"n\":-3"},
      {JSON({"ok", false}), ",\"ok\":false"},
      {JSON({"f", 0.5}), ",\"f\":0.5"},
      {JSON({"f", 100.0}), ",\"f\":100"},
      {JSON({"f", 1e-7}), ",\"f\":1e-7"},
      {JSON({"f", 1e21}), ",\"f\":1e+21"},
      {JSON({"f", std::nan("")}), ",\"f\":\"NaN\""},
      {JSON({"wait", std::chrono::milliseconds(1500)}), ",\"wait\":\"1.5s\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Encoder, RecordLayout) {
  // A fixed zone without a time-zone database: one hour east of UTC. The zone is read
  // again once the guard has put TZ back.
  struct ZoneReset {
    // Declared before guard, so it is destroyed after guard; that order makes this tzset see the
    // restored TZ.
    ~ZoneReset() { tzset(); }
  } reset;
  testing::EnvGuard guard("TZ");
  setenv("TZ", "CET-1", 1);
  tzset();
  SysTime t = SysTime(std::chrono::seconds(1714564800)) + std::chrono::milliseconds(120);  // 12:00:00.12Z
  Attr attrs[] = {{"name", "web"}, {"rtt", std::chrono::milliseconds(5)}};

  std::string text;
  AppendRecord(text, Format::Text, t, Level::Info, "tunnel.ready", " remote=home", attrs);
  // Text keeps three fraction digits (.120). The preformatted remote=home goes after msg and
  // before the attrs.
  EXPECT_EQ(text, "time=2024-05-01T13:00:00.120+01:00 level=INFO msg=tunnel.ready remote=home name=web rtt=5ms\n");

  std::string json;
  AppendRecord(json, Format::JSON, t, Level::Trace, "a b", ",\"remote\":\"home\"", attrs);
  // JSON trims the fraction to .12, and Trace prints as DEBUG-4.
  EXPECT_EQ(json,
            "{\"time\":\"2024-05-01T13:00:00.12+01:00\",\"level\":\"DEBUG-4\",\"msg\":\"a b\",\"remote\":\"home\","
            "\"name\":\"web\",\"rtt\":\"5ms\"}\n");

  std::string quoted;
  AppendRecord(quoted, Format::Text, t, Level::Warn, "two words", "", {});
  // msg is quoted by the same rule as values, and an empty attr list adds nothing.
  EXPECT_EQ(quoted, "time=2024-05-01T13:00:00.120+01:00 level=WARN msg=\"two words\"\n");
}

}  // namespace
}  // namespace zentu::logx
