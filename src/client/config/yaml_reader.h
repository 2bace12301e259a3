// Reading the client's YAML files into records: parsing with every parser exception turned
// into an error value, and typed reads of the parsed nodes. A reader keeps the first problem
// (wrong type, number out of range, duplicate key) with its line, so a record is walked whole
// and checked once at the end. Used by the configuration loader.
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentu::client {

// Parses one YAML document. Invalid UTF-8 and raw control characters are refused up front;
// errors read "yaml: line 3: <what is wrong>".
Result<YAML::Node> ParseYaml(std::string_view text);

class YamlReader {
 public:
  // Calls `fn` for each entry of a mapping, keys as text. A null node is an empty mapping.
  void Mapping(const YAML::Node& node, const std::string& field,
               const std::function<void(const std::string& key, const YAML::Node& value)>& fn);
  // Scalars. A null node leaves the zero value (empty, 0, false, absent).
  void String(const YAML::Node& node, const std::string& field, std::string* out);
  void Int(const YAML::Node& node, const std::string& field, int* out);
  void Bool(const YAML::Node& node, const std::string& field, bool* out);
  void OptionalBool(const YAML::Node& node, const std::string& field, std::optional<bool>* out);
  void StringList(const YAML::Node& node, const std::string& field, std::vector<std::string>* out);
  // Notes a key the record does not know: it is skipped, and its dotted path is kept so that
  // the caller can warn about it (a misspelt key must not vanish without a word).
  void Unknown(const std::string& field) { unknown_.push_back(field); }
  const std::vector<std::string>& unknownKeys() const { return unknown_; }

  bool ok() const { return !err_; }
  // The first problem found; only valid when !ok().
  const Error& error() const { return *err_; }

 private:
  void Fail(const YAML::Node& node, const std::string& field, const std::string& msg);
  bool Scalar(const YAML::Node& node, const std::string& field, const char* want);

  std::optional<Error> err_;
  std::vector<std::string> unknown_;
};

}  // namespace zentu::client
