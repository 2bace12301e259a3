/*
 * Turns configuration values into block-style YAML text. YamlScalar decides each scalar's form:
 * the text is first made valid UTF-8, then left plain unless it is empty or unprintable, starts
 * with an indicator, has edge spaces, ": " or " #", or would resolve to a non-string, in which
 * case it is double-quoted with escapes. YamlWriter keeps a stack of open mappings whose "key:"
 * lines wait until their first entry, and every entry goes through Line, which writes those
 * pending keys and indents two spaces per open level.
 */
#include "client/config/yaml_writer.h"

#include <regex>

#include "base/format.h"
#include "base/utf8.h"

namespace zentu::client {
namespace {

// Plain scalars that YAML readers (1.1 and 1.2 rules alike) resolve to null, booleans,
// numbers, timestamps or merge keys. Such strings must be quoted to stay strings.
bool ResolvesToNonString(const std::string& s) {
  // regex_match needs the whole string to match, so "yes" is quoted while "yesterday" stays plain.
  static const std::regex kSpecial(
      "~|null|Null|NULL|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE"
      "|on|On|ON|off|Off|OFF|<<|=");
  // Covers signed binary, octal, hex, decimal and exponent forms, colon-separated forms such as
  // "1:30", and infinities; underscores count as digits, so "1_000" is quoted.
  static const std::regex kNumber(
      "[-+]?(0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+"
      "|(\\.[0-9_]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?"
      "|[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"
      "|\\.(inf|Inf|INF))"
      "|\\.(nan|NaN|NAN)");
  // A four-digit year, one- or two-digit month and day, optionally followed by a time after T, t,
  // space or tab.
  static const std::regex kTimestamp("[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt \t].*)?");
  return std::regex_match(s, kSpecial) || std::regex_match(s, kNumber) ||
         std::regex_match(s, kTimestamp);
}

// Replaces bytes that are not UTF-8 with U+FFFD.
std::string ValidText(std::string_view s) {
  // Valid input is returned as it is; only otherwise is it rebuilt rune by rune.
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    AppendUtf8(out, r);
    i += len;
  }
  return out;
}

// Tabs and newlines are not printable runes here, so a string holding them is always quoted.
bool AllPrintable(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    if (!IsPrintRune(r)) return false;
    i += len;
  }
  return true;
}

bool NeedsQuotes(const std::string& s) {
  if (s.empty() || !AllPrintable(s)) return true;
  // A leading indicator would start a sequence, mapping, flow collection, anchor, alias, tag,
  // block scalar, comment or quoted string.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
  // A reader would drop edge spaces, and a trailing colon reads as a key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return true;
  return ResolvesToNonString(s);
}

std::string DoubleQuoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (IsPrintRune(r)) out.append(s, i, len);
        else if (r < 0x100) out += Sprintf("\\x%02x", static_cast<unsigned>(r));
        else if (r < 0x10000) out += Sprintf("\\u%04x", static_cast<unsigned>(r));
        else out += Sprintf("\\U%08x", static_cast<unsigned>(r));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string YamlScalar(std::string_view raw) {
  std::string s = ValidText(raw);
  return NeedsQuotes(s) ? DoubleQuoted(s) : s;
}

void YamlWriter::Indent(size_t depth) { out_.append(2 * depth, ' '); }

// Outer levels are written first, so Begin("a"), Begin("b"), String("k", "v") yields "a:", then "
// b:", then "    k: v".
void YamlWriter::FlushOpen() {
  for (size_t d = 0; d < open_.size(); ++d) {
    if (open_[d].written) continue;
    Indent(d);
    out_ += YamlScalar(open_[d].key) + ":\n";
    open_[d].written = true;
  }
}

// An empty rest leaves a bare "key:", which List uses before its items.
void YamlWriter::Line(std::string_view key, std::string_view rest) {
  FlushOpen();
  Indent(open_.size());
  out_ += YamlScalar(key);
  out_ += ':';
  if (!rest.empty()) out_.append(" ").append(rest);
  out_ += '\n';
}

void YamlWriter::String(std::string_view key, std::string_view value) { Line(key, YamlScalar(value)); }

void YamlWriter::Int(std::string_view key, int64_t value) { Line(key, std::to_string(value)); }

void YamlWriter::Bool(std::string_view key, bool value) { Line(key, value ? "true" : "false"); }

// Items sit one level deeper than their key.
void YamlWriter::List(std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) {
    Line(key, "[]");
    return;
  }
  Line(key, "");
  for (const std::string& item : items) {
    Indent(open_.size() + 1);
    out_ += "- " + YamlScalar(item) + "\n";
  }
}

void YamlWriter::Begin(std::string_view key) { open_.push_back({std::string(key), false}); }

// With nothing open this does nothing. An unwritten level is popped before Line, so Begin("a"),
// End() writes "a: {}" at the parent's depth.
void YamlWriter::End() {
  if (open_.empty()) return;
  if (!open_.back().written) {
    Level level = std::move(open_.back());
    open_.pop_back();
    Line(level.key, "{}");
    return;
  }
  open_.pop_back();
}

}  // namespace zentu::client
