// The one client of the cloud API (the control plane): request conventions, the APIError
// status handling, the typed operations and the device-login polling loop. The account
// commands, the cloud session, node selection and telemetry all go through it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "client/cloud/cloud_records.h"
#include "client/config/config.h"
#include "net/http_client.h"

namespace zentu::client {

// Answer bodies beyond this are not read; the cut is not an error by itself.
inline constexpr int64_t kMaxAPIBody = 4 << 20;
inline constexpr std::chrono::seconds kAPITimeout{20};

// The texts PollToken ends with; also shown by login.
inline constexpr const char* kDeviceCodeExpired = "mã đã hết hạn, hãy chạy lại `zentu login`";
inline constexpr const char* kDeviceDenied = "bạn (hoặc người dùng) đã từ chối yêu cầu đăng nhập";

struct Cloud {
  std::string API;  // base URL without trailing "/"
  net::Client HTTP;

  // Performs one request: `in` (when set) is sent as the JSON body; on 2xx `out` (when set)
  // receives the parsed body. Non-2xx answers are APIErrors; transport errors come unchanged.
  Status Call(const net::Context& ctx, std::string_view method, std::string_view path, const std::string& token,
              const nlohmann::json* in, nlohmann::json* out) const;
  // The same with a body already written as JSON text, for bodies whose key order matters.
  Status CallText(const net::Context& ctx, std::string_view method, std::string_view path, const std::string& token,
                  const std::string* body, nlohmann::json* out) const;

  Result<DeviceStart> DeviceCode(const net::Context& ctx, const std::string& name) const;
  // Polls until the login is approved, denied or expired. `sleep` waits between polls and
  // returns an error when the context ends (injected by tests; nullptr: a real wait).
  using SleepFn = std::function<Status(const net::Context&, std::chrono::milliseconds)>;
  Result<TokenSet> PollToken(const net::Context& ctx, const DeviceStart& start, const std::string& version,
                             const SleepFn& sleep = nullptr) const;
  Result<TokenSet> Refresh(const net::Context& ctx, const std::string& refresh) const;
  Status Revoke(const net::Context& ctx, const std::string& refresh) const;
  Result<Me> GetMe(const net::Context& ctx, const std::string& token) const;
  Result<std::vector<NodeInfo>> Nodes(const net::Context& ctx, const std::string& token) const;
  Result<TicketResp> Ticket(const net::Context& ctx, const std::string& token, const std::string& node) const;
};

Cloud NewCloud(std::string_view api);
// With pins, every connection must present a chain holding one of them; such a client never
// uses a proxy. An empty list gives NewCloud's client.
Cloud NewCloudPinned(std::string_view api, const std::vector<std::string>& pins);
Cloud NewCloudFor(const Remote& remote);

// Waits `d` or until the context ends (then "context canceled" / "context deadline exceeded").
Status SleepCtx(const net::Context& ctx, std::chrono::milliseconds d);

}  // namespace zentu::client
