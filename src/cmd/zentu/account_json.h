// Reading the account answers of the cloud API that only the commands use (tunnel list,
// profiles, usage, domains): members matched without regard to letter case, as the service's
// own clients do, and a wrong type is an error rather than a silent default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zentu::cli {

// Reads members of one JSON object into fields, remembering the first mismatch. Absent and
// null members leave the field as it was.
class JSONFields {
 public:
  JSONFields(const nlohmann::json& v, std::string record);

  // The member `key` (an exact match first, else one that differs in ASCII letter case), or
  // nullptr when absent or null.
  const nlohmann::json* member(std::string_view key) const;

  JSONFields& str(std::string_view key, std::string& out);
  JSONFields& boolean(std::string_view key, bool& out);
  JSONFields& integer(std::string_view key, int64_t& out);
  JSONFields& strings(std::string_view key, std::vector<std::string>& out);
  // A member that must be an array or an object (when present); nullptr otherwise.
  const nlohmann::json* array(std::string_view key);
  const nlohmann::json* object(std::string_view key);

  Status status() const;

 private:
  void mismatch(std::string_view key, const char* want);

  const nlohmann::json& v_;
  std::string record_;
  std::string err_;
};

}  // namespace zentu::cli
