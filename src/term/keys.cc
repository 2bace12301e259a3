#include "term/keys.h"

#include <map>

#include "base/utf8.h"

namespace zentu::term {
namespace {

constexpr char kEsc = '\x1b';

std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00: return "ctrl+@";
    case 0x09: return "tab";
    case 0x0D: return "enter";
    case 0x1B: return "esc";
    case 0x1C: return "ctrl+\\";
    case 0x1D: return "ctrl+]";
    case 0x1E: return "ctrl+^";
    case 0x1F: return "ctrl+_";
    case 0x7F: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// "shift+", "alt+", "ctrl+" (and their combinations) from an xterm modifier parameter.
std::string modifierPrefix(int mod) {
  if (mod < 2) return "";
  int bits = mod - 1;
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p;
}

// The key of a CSI or SS3 sequence, or "" when it is not one we name.
std::string csiName(std::string_view params, char final) {
  static const std::map<char, std::string> byFinal = {
      {'A', "up"}, {'B', "down"}, {'C', "right"}, {'D', "left"}, {'H', "home"}, {'F', "end"},
      {'P', "f1"}, {'Q', "f2"},   {'R', "f3"},    {'S', "f4"},   {'Z', "shift+tab"}};
  static const std::map<int, std::string> byNumber = {
      {1, "home"},  {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"},  {6, "pgdown"}, {7, "home"},
      {8, "end"},   {15, "f5"},    {17, "f6"},    {18, "f7"},  {19, "f8"},   {20, "f9"},    {21, "f10"},
      {23, "f11"},  {24, "f12"}};
  // Parameters: "<n>" or "<n>;<modifier>".
  int first = 0, mod = 0;
  bool second = false;
  for (char c : params) {
    if (c == ';') {
      if (second) return "";
      second = true;
    } else if (c >= '0' && c <= '9') {
      int& v = second ? mod : first;
      if (v > 1000) return "";
      v = v * 10 + (c - '0');
    } else {
      return "";
    }
  }
  std::string base;
  if (final == '~') {
    auto it = byNumber.find(first);
    if (it == byNumber.end()) return "";
    base = it->second;
  } else {
    auto it = byFinal.find(final);
    if (it == byFinal.end()) return "";
    base = it->second;
  }
  return modifierPrefix(mod) + base;
}

// Reads one key at s[i]; returns its name ("" for a skipped sequence) and sets *len.
std::string readKey(std::string_view s, size_t i, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == kEsc) {
    if (i + 1 >= s.size()) {
      *len = 1;
      return "esc";
    }
    char next = s[i + 1];
    if (next == '[' || next == 'O') {
      // CSI: parameters 0x30..0x3F, intermediates 0x20..0x2F, one final byte 0x40..0x7E.
      // SS3 (ESC O) carries a single final byte.
      size_t j = i + 2;
      size_t paramsStart = j;
      if (next == '[')
        while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3F) ++j;
      if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x40 && static_cast<unsigned char>(s[j]) <= 0x7E) {
        *len = j + 1 - i;
        return csiName(s.substr(paramsStart, j - paramsStart), s[j]);
      }
      if (next == 'O' || j >= s.size()) {
        // Not a sequence after all (or cut short): ESC then the rest as keys of their own.
        if (j >= s.size() && next == '[' && j > i + 2) {
          *len = s.size() - i;
          return "";
        }
        *len = 2;
        return "alt+" + std::string(1, next);
      }
      *len = j - i;  // malformed: drop what was read
      return "";
    }
    if (next == kEsc) {
      *len = 1;
      return "esc";
    }
    size_t inner = 0;
    std::string key = readKey(s, i + 1, &inner);
    *len = 1 + inner;
    return key.empty() ? "" : "alt+" + key;
  }
  if (c < 0x20 || c == 0x7F) {
    *len = 1;
    return controlName(c);
  }
  char32_t r = DecodeUtf8(s, i, len);
  std::string name;
  AppendUtf8(name, r);
  return name;
}

}  // namespace

std::vector<std::string> DecodeKeys(std::string_view input) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < input.size();) {
    size_t len = 1;
    std::string key = readKey(input, i, &len);
    if (!key.empty()) keys.push_back(std::move(key));
    i += len;
  }
  return keys;
}

}  // namespace zentu::term
