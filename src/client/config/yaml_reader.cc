/*
 * Parses configuration text into a yaml-cpp node tree and reads typed values from it by strict
 * scalar rules. Before yaml-cpp sees the text, ParseYaml rejects invalid UTF-8 and control
 * characters. It turns each parser exception into a "yaml: line N: ..." error. YamlReader keeps
 * the first failure in err_, and each read method returns at once when ok() is false. A caller can
 * therefore issue a series of reads and check once at the end. A null node leaves its output
 * untouched, which keeps the defaults for absent or empty keys.
 */
#include "client/config/yaml_reader.h"

#include <yaml-cpp/depthguard.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <map>

#include "base/format.h"
#include "base/utf8.h"

namespace zentu::client {
namespace {

// Lines are 1-based. A value of 0 or less means no position is known, and the line part is left
// out.
Error LineError(int line, const std::string& msg) {
  if (line < 1) return Error("yaml: " + msg);
  return Error(Sprintf("yaml: line %d: %s", line, msg));
}

// Counts the newlines before pos, so any byte on the first line gives 1.
int LineOf(std::string_view text, size_t pos) {
  int line = 1;
  for (size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// The text of a value in an error message: quoted and cut, so a huge scalar cannot make a
// huge message.
std::string Shown(std::string_view v) {
  constexpr size_t kMax = 64;
  if (v.size() <= kMax) return Quote(v);
  // Cuts only at whole UTF-8 sequences, so the quoted text never ends inside a character. A
  // 72-byte value of 24 three-byte characters keeps 21 of them (63 bytes), because the 22nd would
  // reach 66.
  size_t cut = 0;
  while (cut < v.size()) {
    size_t len = Utf8SeqLen(v, cut);
    if (cut + len > kMax) break;
    cut += len;
  }
  return Quote(v.substr(0, cut)) + "...";
}

std::string KindOf(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a list";
  return Shown(node.Scalar());
}

// yaml-cpp gives "?" to plain scalars and "!" to quoted ones; an explicit tag is kept.
bool PlainOrTagged(const YAML::Node& node, std::string_view tag) {
  // A quoted scalar carries "!", so a quoted "8080" or "true" fails the typed reads instead of
  // being converted.
  return node.Tag() == "?" || node.Tag() == tag;
}

enum class IntParse { Ok, Invalid, OutOfRange };

// Decimal, 0x, 0o and 0b integers with an optional sign, as YAML writes them.
IntParse ParseInt(std::string_view v, int* out) {
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // The prefix is taken only when at least one digit follows it. "0x" alone stays in base 10, and
  // from_chars then stops after the 0, so it is Invalid.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'o' || v[1] == 'b')) {
    base = v[1] == 'x' ? 16 : v[1] == 'o' ? 8 : 2;
    v.remove_prefix(2);
  }
  // Refuses a second sign, such as "--5" or "0x+1".
  if (v.empty() || v[0] == '+' || v[0] == '-') return IntParse::Invalid;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mag, base);
  // Trailing bytes are checked first, so digits followed by other bytes are Invalid even when the
  // digits alone would overflow.
  if (end != v.data() + v.size()) return IntParse::Invalid;
  if (ec == std::errc::result_out_of_range) return IntParse::OutOfRange;
  if (ec != std::errc()) return IntParse::Invalid;
  // The negative limit is one larger: with a 32-bit int, -2147483648 fits and 2147483648 is out of
  // range.
  uint64_t limit = neg ? static_cast<uint64_t>(INT_MAX) + 1 : INT_MAX;
  if (mag > limit) return IntParse::OutOfRange;
  *out = neg ? static_cast<int>(-static_cast<int64_t>(mag)) : static_cast<int>(mag);
  return IntParse::Ok;
}

std::optional<bool> ParseBool(std::string_view v) {
  // The YAML 1.1 words in three letter cases; mixed forms such as tRUE, and y or n, are not
  // booleans.
  for (std::string_view t : {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"})
    if (v == t) return true;
  for (std::string_view f : {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"})
    if (v == f) return false;
  return std::nullopt;
}

}  // namespace

Result<YAML::Node> ParseYaml(std::string_view text) {
  if (!ValidUtf8(text)) {
    size_t pos = 0;
    // Walks forward to the first byte that the decoder reports as a one-byte invalid sequence, so
    // the error can name its line.
    for (size_t len; !(DecodeUtf8(text, pos, &len) == kInvalidRune && len == 1);) pos += len;
    return LineError(LineOf(text, pos), "invalid UTF-8");
  }
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Tab, newline and carriage return are the only C0 controls allowed; DEL is refused too.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      return LineError(LineOf(text, i), "control characters are not allowed");
  }
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    // Its own message says "bad file", which would send the user looking in the wrong place.
    return LineError(e.mark.is_null() ? 0 : e.mark.line + 1, "nesting is too deep");
  } catch (const YAML::Exception& e) {
    // yaml-cpp marks count lines from 0, hence the +1.
    return LineError(e.mark.is_null() ? 0 : e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    return LineError(0, e.what());
  } catch (...) {
    return LineError(0, "cannot parse the document");
  }
}

// Only the first failure is kept, so the message points at the earliest problem in read order.
void YamlReader::Fail(const YAML::Node& node, const std::string& field, const std::string& msg) {
  if (err_) return;
  YAML::Mark mark = node.Mark();
  int line = mark.is_null() ? 0 : mark.line + 1;
  err_ = LineError(line, field.empty() ? msg : field + ": " + msg);
}

bool YamlReader::Scalar(const YAML::Node& node, const std::string& field, const char* want) {
  if (node.IsScalar()) return true;
  Fail(node, field, Sprintf("expected %s, found %s", want, KindOf(node)));
  return false;
}

void YamlReader::Mapping(const YAML::Node& node, const std::string& field,
                         const std::function<void(const std::string&, const YAML::Node&)>& fn) {
  // A null node, whether an absent key or an empty value, calls fn for no key at all.
  if (!ok() || node.IsNull()) return;
  if (!node.IsMap()) {
    Fail(node, field, "expected a mapping, found " + KindOf(node));
    return;
  }
  // A repeated key is an error that names the line of the first one. A null key counts as the
  // empty name, so two null keys collide as well.
  std::map<std::string, int> seen;  // key -> line, to name the first definition
  for (auto it = node.begin(); it != node.end() && ok(); ++it) {
    // The iterator hands out a temporary pair: keep copies (nodes are shared handles).
    const YAML::Node key = it->first;
    const YAML::Node value = it->second;
    if (!key.IsNull() && !key.IsScalar()) {
      Fail(key, field, "mapping keys must be strings, found " + KindOf(key));
      return;
    }
    std::string name = key.IsNull() ? "" : key.Scalar();
    int line = key.Mark().is_null() ? 0 : key.Mark().line + 1;
    auto [prev, fresh] = seen.emplace(name, line);
    if (!fresh) {
      Fail(key, field, Sprintf("mapping key %s already defined at line %d", Shown(name), prev->second));
      return;
    }
    // fn may fail through this same reader; the loop condition then stops before the next key.
    fn(name, value);
  }
}

void YamlReader::String(const YAML::Node& node, const std::string& field, std::string* out) {
  if (!ok() || node.IsNull() || !Scalar(node, field, "a string")) return;
  const std::string& v = node.Scalar();
  // A NUL could only come from an escape; it would silently cut paths and names short.
  if (v.find('\0') != std::string::npos) {
    Fail(node, field, "a NUL character is not allowed");
    return;
  }
  *out = v;
}

void YamlReader::Int(const YAML::Node& node, const std::string& field, int* out) {
  if (!ok() || node.IsNull() || !Scalar(node, field, "an integer")) return;
  const std::string& v = node.Scalar();
  // A quoted or foreign-tagged scalar is refused before parsing, with "cannot decode string" in
  // the message.
  if (!PlainOrTagged(node, "tag:yaml.org,2002:int")) {
    Fail(node, field, Sprintf("cannot decode string %s as an integer", Shown(v)));
    return;
  }
  switch (ParseInt(v, out)) {
    case IntParse::Ok: return;
    case IntParse::Invalid: Fail(node, field, Sprintf("cannot decode %s as an integer", Shown(v))); return;
    case IntParse::OutOfRange: Fail(node, field, Sprintf("%s is out of range for an integer", Shown(v))); return;
  }
}

// Shares the rules of OptionalBool; on null or failure, *out keeps its value.
void YamlReader::Bool(const YAML::Node& node, const std::string& field, bool* out) {
  std::optional<bool> v;
  OptionalBool(node, field, &v);
  if (v) *out = *v;
}

void YamlReader::OptionalBool(const YAML::Node& node, const std::string& field, std::optional<bool>* out) {
  if (!ok() || node.IsNull() || !Scalar(node, field, "a boolean")) return;
  std::optional<bool> v;
  // A quoted "yes" leaves v empty and gets the same error as an unknown word.
  if (PlainOrTagged(node, "tag:yaml.org,2002:bool")) v = ParseBool(node.Scalar());
  if (!v) {
    Fail(node, field, Sprintf("cannot decode %s as a boolean", Shown(node.Scalar())));
    return;
  }
  *out = v;
}

void YamlReader::StringList(const YAML::Node& node, const std::string& field, std::vector<std::string>* out) {
  if (!ok() || node.IsNull()) return;
  if (!node.IsSequence()) {
    Fail(node, field, "expected a list, found " + KindOf(node));
    return;
  }
  std::vector<std::string> items;
  for (auto it = node.begin(); it != node.end() && ok(); ++it) {
    std::string item;
    // Errors name each element by its index, such as allow_ip[2]. A null element becomes an empty
    // string rather than being skipped.
    String(*it, Sprintf("%s[%d]", field, items.size()), &item);
    items.push_back(std::move(item));
  }
  // The list is replaced only when every element was read, so a failure leaves the old value in
  // place.
  if (ok()) *out = std::move(items);
}

}  // namespace zentu::client
