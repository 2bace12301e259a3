// Block-style YAML text for the files the client writes (config.yml and its project twin).
// Two-space indentation, list items indented under their key, scalars plain unless the plain
// form would read back as something else (then double-quoted with escapes; "" when empty).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::client {

// The scalar as it is written: plain when it reads back as the same string, else quoted.
// Invalid UTF-8 bytes become U+FFFD, since a YAML file cannot carry them.
std::string YamlScalar(std::string_view s);

class YamlWriter {
 public:
  void String(std::string_view key, std::string_view value);
  void Int(std::string_view key, int64_t value);
  void Bool(std::string_view key, bool value);
  // A block list, one "- item" per line; an empty list as [].
  void List(std::string_view key, const std::vector<std::string>& items);
  // Opens a nested mapping under `key`. Its line is written with the first entry, so a
  // mapping that stays empty comes out as "key: {}".
  void Begin(std::string_view key);
  void End();

  const std::string& text() const { return out_; }

 private:
  void Line(std::string_view key, std::string_view rest);
  void FlushOpen();
  void Indent(size_t depth);

  struct Level {
    std::string key;
    bool written = false;
  };
  std::vector<Level> open_;
  std::string out_;
};

}  // namespace zentu::client
