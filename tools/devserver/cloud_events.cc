/*
 * Keeps posted event batches in a bounded queue. Post accepts only an object with an "events"
 * array, stores it as compact JSON and answers with the event count; Text joins the kept batches,
 * one per line.
 */
#include "cloud_events.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace zentu::devserver {

HTTPAnswer CloudEvents::Post(const std::string& body) {
  // ordered_json keeps the members in the order the client wrote them.
  auto j = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("events") || !j["events"].is_array())
    return {400, "application/json", R"({"error":"invalid_request","error_description":"a batch with \"events\" expected"})" "\n"};
  // Once 1000 batches are kept, the oldest is dropped before the new one goes in.
  if (batches_.size() >= kMaxBatches) batches_.pop_front();
  batches_.push_back(JSONText(j));
  return {200, "application/json", R"({"accepted":)" + std::to_string(j["events"].size()) + "}\n"};
}

std::string CloudEvents::Text() const {
  std::string out;
  for (const auto& b : batches_) out += b + "\n";
  return out;
}

}  // namespace zentu::devserver
