/*
 * Validation helpers that return an empty string for an acceptable value and a translated reason
 * otherwise, plus callers that turn a non-empty reason into a fatal error naming where the value
 * came from. checkSetting skips a value that a flag already supplied and runs the given problem
 * function. On a problem it dies, naming the environment variable when that is set, else the
 * configuration path and key. checkDeclared and checkRunSettings apply the same helpers to a
 * declared tunnel and to the run's display and log settings.
 */
#include "cmd/zentu/value_checks.h"

#include <algorithm>

#include "base/env.h"
#include "base/strings.h"
#include "base/time_text.h"
#include "client/connect/tlsconf.h"
#include "i18n/i18n.h"
#include "logx/level.h"
#include "logx/rotator.h"

namespace zentu::cli {
namespace {

using i18n::T;

// Formats the translated "must be one of" reason with the choice list inserted as is; the list
// itself is not translated.
std::string oneOf(const char* choices) { return T("phải là một trong: %s", choices); }

// A value that did not come from a flag: named by its environment variable when that is set,
// else by the configuration file and key.
void checkSetting(const std::string& value, const std::string& flagValue, const char* env, const char* key,
                  const std::string& cfgPath, std::string (*problem)(const std::string&)) {
  // A non-empty flag value takes the place of the environment and the file, and was already
  // checked as a flag, so there is nothing to report here.
  if (!flagValue.empty()) return;
  std::string why = problem(value);
  if (why.empty()) return;
  // When the variable is set it is named as the source, e.g. ZENTU_UI=fancy dies with ZENTU_UI
  // "fancy" and the reason; otherwise the file path and key such as log.level are named.
  if (!Getenv(env).empty()) die("%s %q: %s", env, value, why);
  die("%s: %s %q: %s", cfgPath, key, value, why);
}

}  // namespace

std::string ttlProblem(const std::string& text) {
  std::string_view t = TrimSpace(text);
  // Blank or all-white-space text means no TTL was given and is accepted.
  if (t.empty()) return "";
  const bool negative = t.front() == '-';
  std::string_view magnitude = negative ? t.substr(1) : t;
  // A bare run of digits after an optional leading '-' is read as whole seconds, e.g. "300" or
  // "-0".
  const bool seconds = !magnitude.empty() && std::all_of(magnitude.begin(), magnitude.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
  // "000" counts as zero as well, so "-000" passes the sign rule below just like "-0".
  bool zero = seconds && magnitude.find_first_not_of('0') == std::string_view::npos;
  // Whole seconds as stored files have them; more digits than any lifetime needs is a typo.
  bool valid = seconds && magnitude.size() <= 18;
  // Anything else, e.g. "1h30m", or "90s" from "-90s" with the sign already stripped, goes to
  // ParseDuration, and zero is taken from the parsed count.
  if (!seconds) {
    auto d = ParseDuration(magnitude);
    valid = d.ok();
    zero = valid && d->count() == 0;
  }
  if (!valid) return T("cần một thời lượng như 90s, 30m, 1h30m hoặc một số giây");
  // Only a negative non-zero value is rejected: "-0s" and "-0" pass, while "-5" and "-5m" fail.
  return negative && !zero ? T("thời lượng không được âm") : "";
}

std::string hostHeaderProblem(const std::string& text) {
  // Bytes below 0x20 and DEL count as control characters; bytes 0x80 and above, as in UTF-8 text,
  // pass because c is unsigned.
  bool control = std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  return control ? T("không được chứa ký tự điều khiển") : "";
}

std::string uiProblem(const std::string& mode) {
  if (mode.empty() || mode == "tui" || mode == "plain" || mode == "json" || mode == "none") return "";
  return oneOf("tui, plain, json, none");
}

std::string logLevelProblem(const std::string& level) {
  return level.empty() || logx::IsLevelName(level) ? "" : oneOf("error, warn, info, debug, trace");
}

std::string logFormatProblem(const std::string& format) {
  // Case is ignored here, so "JSON" passes, while uiProblem compares exactly.
  if (format.empty() || EqualFoldASCII(format, "text") || EqualFoldASCII(format, "json")) return "";
  return oneOf("text, json");
}

std::string fingerprintProblem(const std::string& text) {
  if (text.empty()) return "";
  // Only what normFP returns is checked: it must be exactly 64 characters, each 0-9 or lower-case
  // a-f.
  std::string fp = client::normFP(text);
  bool hex = fp.size() == 64 && std::all_of(fp.begin(), fp.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
             });
  return hex ? "" : T("cần sha256: và 64 chữ số hex (có thể có dấu hai chấm)");
}

void checkDeclared(const client::TunnelSpec& tunnel, const std::string& source) {
  // The TTL is checked before the Host header, so a tunnel with both wrong reports only its TTL.
  if (std::string why = ttlProblem(tunnel.TTL); !why.empty())
    die("%s: tunnel %q: ttl %q: %s", source, tunnel.Name, tunnel.TTL, why);
  if (std::string why = hostHeaderProblem(tunnel.HostHeader); !why.empty())
    die("%s: tunnel %q: host_header %q: %s", source, tunnel.Name, tunnel.HostHeader, why);
}

void checkRunSettings(const client::Config& config, const Common& common) {
  checkSetting(config.UI, common.ui, "ZENTU_UI", "ui", common.cfgPath, uiProblem);
  checkSetting(config.Log.Level, common.logLevel, "ZENTU_LOG_LEVEL", "log.level", common.cfgPath, logLevelProblem);
  checkSetting(config.Log.Format, common.logFormat, "ZENTU_LOG_FORMAT", "log.format", common.cfgPath,
               logFormatProblem);
  // Only a file the user names on this command line: the default location keeps the quiet
  // rule that logging never stops a run.
  if (!common.logFile.empty()) {
    // Runs after the three setting checks, so a bad setting is reported before the log file is
    // tried.
    if (Status st = logx::CheckFile(config.Log); !st) die(T("không ghi được file log: %v"), st.error());
  }
}

}  // namespace zentu::cli
