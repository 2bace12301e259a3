/*
 * Checks a Config rule by rule and returns the first one broken as an error; the session factories
 * refuse to start when it fails.
 */
#include "yamux/config.h"

namespace zentu::yamux {

Status VerifyConfig(const Config& config) {
  if (config.AcceptBacklog <= 0) return Error("backlog must be positive");
  if (config.MaxStreams <= 0) return Error("stream limit must be positive");
  // The interval is checked only when keep-alive is on, so a zero interval passes with
  // EnableKeepAlive false.
  if (config.EnableKeepAlive && config.KeepAliveInterval <= std::chrono::nanoseconds::zero()) {
    return Error("keep-alive interval must be positive");
  }
  if (config.ConnectionWriteTimeout <= std::chrono::nanoseconds::zero()) {
    return Error("connection write timeout must be positive");
  }
  if (config.MaxStreamWindowSize < kInitialStreamWindow) {
    return Error("MaxStreamWindowSize must be larger than 262144");
  }
  // Zero passes here because zero turns these two checks off; only negative values are refused.
  if (config.StreamOpenTimeout < std::chrono::nanoseconds::zero() ||
      config.StreamCloseTimeout < std::chrono::nanoseconds::zero()) {
    return Error("stream timeouts must not be negative");
  }
  return {};
}

}  // namespace zentu::yamux
