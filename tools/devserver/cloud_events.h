// The fake control plane's store of client telemetry: every batch posted to
// /api/v1/client/events is kept (compact JSON, keys in the order received) so that the tests
// can read them back through the admin endpoint.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "http_answer.h"

namespace zentu::devserver {

class CloudEvents {
 public:
  // Batches kept; the oldest goes first when full.
  static constexpr size_t kMaxBatches = 1000;

  // POST /api/v1/client/events (the caller has checked the bearer token).
  HTTPAnswer Post(const std::string& body);
  // One batch per line, oldest first.
  std::string Text() const;
  void Clear() { batches_.clear(); }

 private:
  std::deque<std::string> batches_;
};

}  // namespace zentu::devserver
