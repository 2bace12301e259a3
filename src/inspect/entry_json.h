// The API's JSON form of a captured exchange: headers grouped by name (in order of first
// appearance), bodies in Base64, secret header values masked unless the user asked to see them.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "inspect/store.h"

namespace zentu::inspect {

struct JSONOptions {
  bool reveal = false;  // show Authorization, Cookie and the like as they are
  bool bodies = true;   // the event stream leaves them out
};

// True for the header names whose values are shown as "***".
bool secretHeader(std::string_view name);

nlohmann::ordered_json entryJSON(const Entry& e, const JSONOptions& opts);

}  // namespace zentu::inspect
