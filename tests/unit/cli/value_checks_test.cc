// The checks of values that a run would otherwise misread: each good value passes, each bad
// one gets its reason.
#include "cmd/zentu/value_checks.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

// The checks return reasons in the current language, and expectReasons switches it to Vietnamese,
// so these expected texts hold whatever the test order.
const std::string kNotDuration = "cần một thời lượng như 90s, 30m, 1h30m hoặc một số giây";
const std::string kNegative = "thời lượng không được âm";

struct Case {
  std::string value;
  std::string reason;  // "" when the value is good
};

// Sets the language on every call, so no test depends on another having set it first.
void expectReasons(std::string (*check)(const std::string&), const std::vector<Case>& cases) {
  i18n::Set("vi");
  for (const auto& c : cases) EXPECT_EQ(check(c.value), c.reason) << "value " << c.value;
}

TEST(ValueChecks, TTL) {
  // Surrounding spaces are trimmed, and bare integers count as seconds. A number too large for a
  // duration gets the not-a-duration reason, while negative values, with or without a unit, get
  // their own reason.
  expectReasons(ttlProblem, {
                                {"", ""},
                                {"  ", ""},
                                {"2h", ""},
                                {"1h30m", ""},
                                {"1.5h", ""},
                                {" 90s ", ""},
                                {"500ms", ""},  // valid, below a second: no TTL at all
                                {"3600", ""},   // stored files keep whole seconds
                                {"0", ""},
                                {"1d", kNotDuration},
                                {"30min", kNotDuration},
                                {"abc", kNotDuration},
                                {"3000abc", kNotDuration},
                                {"2 h", kNotDuration},
                                {"9999999999999999999999", kNotDuration},
                                {"-5m", kNegative},
                                {"-90", kNegative},
                            });
}

TEST(ValueChecks, HostHeader) {
  const std::string control = "không được chứa ký tự điều khiển";
  // Any control byte is refused, including tab, NUL and DEL (0x7f). An empty value passes.
  expectReasons(hostHeaderProblem, {
                                       {"", ""},
                                       {"app.test:8080", ""},
                                       {"a\r\nX-Injected: 1", control},
                                       {"a\nb", control},
                                       {"a\tb", control},
                                       {std::string("a\0b", 3), control},
                                       {"a\x7f", control},
                                   });
}

TEST(ValueChecks, DisplayAndLogSettings) {
  // UI values are case-sensitive ("TUI" fails). Log level and format accept any case ("TRACE",
  // "JSON"), and "warning" passes alongside the listed "warn".
  expectReasons(uiProblem, {{"", ""}, {"tui", ""}, {"plain", ""}, {"json", ""}, {"none", ""},
                            {"bogus", "phải là một trong: tui, plain, json, none"},
                            {"TUI", "phải là một trong: tui, plain, json, none"}});
  expectReasons(logLevelProblem, {{"", ""}, {"warning", ""}, {"TRACE", ""},
                                  {"verbose", "phải là một trong: error, warn, info, debug, trace"}});
  expectReasons(logFormatProblem, {{"", ""}, {"text", ""}, {"JSON", ""}, {"xml", "phải là một trong: text, json"}});
}

TEST(ValueChecks, Fingerprint) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string colons;
  // Builds the same 64 digits as 32 pairs joined by colons: "01:23:45:…".
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  const std::string bad = "cần sha256: và 64 chữ số hex (có thể có dấu hai chấm)";
  // The prefix is optional and case-insensitive, colons are optional, and exactly 64 hex digits
  // are required. So 63 digits, 66 digits, a non-hex character or a prefix other than sha256 all
  // fail.
  expectReasons(fingerprintProblem, {
                                        {"", ""},
                                        {hex, ""},
                                        {"sha256:" + hex, ""},
                                        {"SHA256:" + colons, ""},
                                        {"--default", bad},
                                        {"sha256:" + hex.substr(1), bad},
                                        {"sha256:" + hex + "00", bad},
                                        {"sha256:" + hex.substr(1) + "g", bad},
                                        {"sha1:" + hex, bad},
                                    });
}

}  // namespace
}  // namespace zentu::cli
