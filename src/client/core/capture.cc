/*
 * Splits a raw HTTP head into its header fields, on demand, for the inspector. A trimming helper
 * drops spaces and tabs, plus a trailing CR, and HeadFields walks the lines after the start line,
 * folding continuations into the field before them.
 */
#include "client/core/capture.h"

namespace zentu::client {
namespace {

// Trailing CR is trimmed but leading CR is not, so a CRLF line loses only its line-ending CR.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

HeaderList HeadFields(std::string_view head) {
  HeaderList out;
  size_t at = head.find('\n');  // past the start line
  // The at + 1 < size test stops the loop when the last newline is the final byte of the text.
  while (at != std::string_view::npos && at + 1 < head.size()) {
    size_t from = at + 1;
    at = head.find('\n', from);
    std::string_view line = head.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    // A head without the blank line simply ends at the end of the text.
    if (line.empty() || line == "\r") break;  // the blank line ends the head
    if (line.front() == ' ' || line.front() == '\t') {
      // A continuation line that comes before any field, or that is blank after trimming, is
      // dropped.
      if (!out.empty() && !trimmed(line).empty()) out.back().second.append(" ").append(trimmed(line));
      continue;
    }
    size_t colon = line.find(':');
    // A line without a colon is skipped. The name before the colon is kept untrimmed; only the
    // value is trimmed.
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return out;
}

}  // namespace zentu::client
