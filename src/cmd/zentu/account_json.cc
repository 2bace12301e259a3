/*
 * Decodes the members of one JSON object into fields the caller owns, through chained calls that
 * each look their key up with member and keep only the first error in err_. A caller chains str,
 * boolean, integer and strings, takes nested values with array or object, and reads status once at
 * the end. Absent or null members leave their fields untouched. The object is held by reference,
 * so it must outlive the reader.
 */
#include "cmd/zentu/account_json.h"

#include "base/json_parse.h"
#include "base/strings.h"

namespace zentu::cli {

JSONFields::JSONFields(const nlohmann::json& v, std::string record) : v_(v), record_(std::move(record)) {
  // A non-object is recorded at once, and member then yields nullptr for every key, so every later
  // read does nothing.
  if (!v.is_object()) err_ = "json: cannot decode " + JSONKind(v) + " into " + record_;
}

const nlohmann::json* JSONFields::member(std::string_view key) const {
  if (!v_.is_object()) return nullptr;
  const nlohmann::json* found = nullptr;
  if (auto it = v_.find(key); it != v_.end()) {
    found = &*it;
  } else {
    // The fallback scans in the object's iteration order and the first key equal under ASCII case
    // folding wins, e.g. "tunnelid" finds "TunnelID".
    for (auto it2 = v_.begin(); it2 != v_.end(); ++it2)
      if (EqualFoldASCII(it2.key(), key)) {
        found = &*it2;
        break;
      }
  }
  return found && !found->is_null() ? found : nullptr;
}

void JSONFields::mismatch(std::string_view key, const char* want) {
  if (err_.empty()) err_ = "json: member " + std::string(key) + " of " + record_ + " is not " + want;
}

JSONFields& JSONFields::str(std::string_view key, std::string& out) {
  if (const auto* m = member(key)) {
    if (m->is_string()) out = m->get<std::string>();
    else mismatch(key, "a string");
  }
  return *this;
}

JSONFields& JSONFields::boolean(std::string_view key, bool& out) {
  if (const auto* m = member(key)) {
    if (m->is_boolean()) out = m->get<bool>();
    else mismatch(key, "a boolean");
  }
  return *this;
}

JSONFields& JSONFields::integer(std::string_view key, int64_t& out) {
  if (const auto* m = member(key)) {
    // Floats and unsigned values above INT64_MAX, such as 2^63, count as mismatches rather than
    // being wrapped.
    if (m->is_number_integer() && !(m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX)))
      out = m->get<int64_t>();
    else mismatch(key, "an integer");
  }
  return *this;
}

JSONFields& JSONFields::strings(std::string_view key, std::vector<std::string>& out) {
  if (const auto* m = member(key)) {
    if (!m->is_array()) {
      mismatch(key, "a list of strings");
      return *this;
    }
    // The list is collected apart so that a list with one non-string element leaves out unchanged.
    std::vector<std::string> list;
    for (const auto& e : *m) {
      if (!e.is_string()) {
        mismatch(key, "a list of strings");
        return *this;
      }
      list.push_back(e.get<std::string>());
    }
    out = std::move(list);
  }
  return *this;
}

const nlohmann::json* JSONFields::array(std::string_view key) {
  const auto* m = member(key);
  if (m && !m->is_array()) {
    mismatch(key, "a list");
    return nullptr;
  }
  return m;
}

const nlohmann::json* JSONFields::object(std::string_view key) {
  const auto* m = member(key);
  if (m && !m->is_object()) {
    mismatch(key, "an object");
    return nullptr;
  }
  return m;
}

Status JSONFields::status() const { return err_.empty() ? Status() : Status(Error(err_)); }

}  // namespace zentu::cli
