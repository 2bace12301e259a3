/*
 * Implements the cloud API client. Each typed operation builds a JSON body and passes it to Call,
 * which serializes it for CallText. CallText sends one HTTP request with JSON and bearer headers
 * and turns a non-2xx answer into an APIError built from the body's error fields. callFor then
 * decodes a successful answer into its record. The constructors set the API timeout and, when pins
 * are given, a chain check with no proxy. PollToken repeatedly calls the token endpoint, waiting
 * through SleepCtx or an injected sleeper, and maps the device-flow error codes to its results.
 */
#include "client/cloud/cloud.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "base/json_parse.h"
#include "base/net_error.h"
#include "base/platform.h"
#include "base/strings.h"
#include "client/connect/spki_pin.h"

namespace zentu::client {
namespace {

using json = nlohmann::json;

net::ClientOptions baseOptions() {
  net::ClientOptions o;
  o.timeout = kAPITimeout;
  return o;
}

std::string trimSlashes(std::string_view api) {
  while (!api.empty() && api.back() == '/') api.remove_suffix(1);
  return std::string(api);
}

// A typed operation: the call, then the record from the answer.
template <class Record>
Result<Record> callFor(const Cloud& c, const net::Context& ctx, std::string_view method, std::string_view path,
                       const std::string& token, const json* in) {
  json out;
  if (auto st = c.Call(ctx, method, path, token, in, &out); !st) return st.error();
  Record r;
  // The Decode overload is chosen by Record. A 2xx answer whose body does not fit the record still
  // fails with the decode error.
  if (auto st = Decode(out, r); !st) return st.error();
  return r;
}

}  // namespace

Cloud NewCloud(std::string_view api) { return Cloud{trimSlashes(api), net::Client(baseOptions())}; }

Cloud NewCloudPinned(std::string_view api, const std::vector<std::string>& pins) {
  auto set = PinSet(pins);
  // When PinSet yields nothing, the plain unpinned client is returned.
  if (set.empty()) return NewCloud(api);
  net::ClientOptions o = baseOptions();
  o.useProxy = false;
  o.chainCheck = PinCheck(std::move(set), std::string(api));
  return Cloud{trimSlashes(api), net::Client(std::move(o))};
}

Cloud NewCloudFor(const Remote& remote) { return NewCloudPinned(remote.API, remote.APIPins); }

Status Cloud::Call(const net::Context& ctx, std::string_view method, std::string_view path, const std::string& token,
                   const json* in, json* out) const {
  // With no JSON value, a null body pointer is passed, so the request carries no body.
  if (!in) return CallText(ctx, method, path, token, nullptr, out);
  std::string body = in->dump();
  return CallText(ctx, method, path, token, &body, out);
}

Status Cloud::CallText(const net::Context& ctx, std::string_view method, std::string_view path,
                       const std::string& token, const std::string* body, json* out) const {
  net::Request req;
  req.method = std::string(method);
  req.url = API + std::string(path);
  if (body) req.body = *body;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "zentu-cli"}};
  // An empty token omits the header. The device-code, token, refresh and revoke calls pass "".
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  req.maxBody = kMaxAPIBody;
  auto resp = HTTP.Do(ctx, req);
  if (!resp) return resp.error();

  // Any 2xx counts as success. With a null `out` the body is not parsed at all, even if it is not
  // JSON.
  if (resp->status / 100 == 2) {
    if (!out) return {};
    auto parsed = ParseJSON(resp->body);
    if (!parsed) return parsed.error();
    *out = std::move(*parsed);
    return {};
  }
  std::string code, desc;
  // Only an object body is searched, and only string values of "error" and "error_description" are
  // taken.
  if (auto parsed = ParseJSON(resp->body); parsed && parsed->is_object()) {
    auto text = [&](const char* key) {
      auto it = parsed->find(key);
      return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    code = text("error");
    desc = text("error_description");
  }
  // Without an error code, the trimmed raw body becomes the description. For example, a 502 with
  // body "Bad Gateway\n" gives APIError(502, "http_error", "Bad Gateway").
  if (code.empty()) {
    code = "http_error";
    desc = std::string(TrimSpace(resp->body));
  }
  return Error::API(resp->status, std::move(code), std::move(desc));
}

Result<DeviceStart> Cloud::DeviceCode(const net::Context& ctx, const std::string& name) const {
  json in = {{"os", OSArch()}, {"client_name", name}, {"hostname", Hostname()}};
  return callFor<DeviceStart>(*this, ctx, "POST", "/api/v1/device/code", "", &in);
}

Result<TokenSet> Cloud::PollToken(const net::Context& ctx, const DeviceStart& start, const std::string& version,
                                  const SleepFn& sleep) const {
  using namespace std::chrono;
  // A missing or non-positive interval falls back to 5 seconds.
  auto interval = seconds(start.Interval > 0 ? start.Interval : 5);
  // With ExpiresIn 0 the deadline is now, so the check after the first wait ends the loop as
  // expired before any poll is sent.
  const auto deadline = steady_clock::now() + seconds(start.ExpiresIn);
  json in = {{"device_code", start.DeviceCode}, {"client_version", version}};
  for (;;) {
    // The wait comes before every poll, including the first. An error from the sleeper, such as
    // the context ending, stops polling.
    if (auto st = sleep ? sleep(ctx, interval) : SleepCtx(ctx, interval); !st) return st.error();
    if (steady_clock::now() > deadline) return Error(kDeviceCodeExpired);
    auto tok = callFor<TokenSet>(*this, ctx, "POST", "/api/v1/device/token", "", &in);
    if (tok) return tok;
    const APIError* api = asAPI(tok.error());
    // Errors that are not APIErrors, such as network failures, are retried until the deadline.
    if (!api) continue;  // network trouble: try again until the code expires
    if (api->Code == "authorization_pending") continue;
    if (api->Code == "slow_down") {
      // The increase is cumulative: 5 s, then 10 s, then 15 s after two slow_down answers.
      interval += seconds(5);
      continue;
    }
    if (api->Code == "access_denied") return Error(kDeviceDenied);
    if (api->Code == "expired_token") return Error(kDeviceCodeExpired);
    // Any other API code ends polling with that error unchanged.
    return tok.error();
  }
}

Result<TokenSet> Cloud::Refresh(const net::Context& ctx, const std::string& refresh) const {
  json in = {{"refresh_token", refresh}};
  return callFor<TokenSet>(*this, ctx, "POST", "/api/v1/token/refresh", "", &in);
}

Status Cloud::Revoke(const net::Context& ctx, const std::string& refresh) const {
  json in = {{"refresh_token", refresh}};
  return Call(ctx, "POST", "/api/v1/token/revoke", "", &in, nullptr);
}

Result<Me> Cloud::GetMe(const net::Context& ctx, const std::string& token) const {
  return callFor<Me>(*this, ctx, "GET", "/api/v1/me", token, nullptr);
}

Result<std::vector<NodeInfo>> Cloud::Nodes(const net::Context& ctx, const std::string& token) const {
  json out;
  if (auto st = Call(ctx, "GET", "/api/v1/nodes", token, nullptr, &out); !st) return st.error();
  std::vector<NodeInfo> list;
  // The node list arrives wrapped in an object under "nodes", so it is decoded by DecodeNodeList
  // rather than callFor.
  if (auto st = DecodeNodeList(out, list); !st) return st.error();
  return list;
}

Result<TicketResp> Cloud::Ticket(const net::Context& ctx, const std::string& token, const std::string& node) const {
  json in = {{"node", node}};
  return callFor<TicketResp>(*this, ctx, "POST", "/api/v1/tunnels/ticket", token, &in);
}

// Waits until the earlier of now + d and the context deadline. For example, with d = 5 s and a
// deadline 2 s away, it waits 2 s and then reports the deadline as exceeded. Cancellation takes
// precedence over the deadline.
Status SleepCtx(const net::Context& ctx, std::chrono::milliseconds d) {
  using namespace std::chrono;
  auto until = steady_clock::now() + d;
  bool deadlineFirst = ctx.deadline && *ctx.deadline < until;
  if (deadlineFirst) until = *ctx.deadline;
  auto left = duration_cast<milliseconds>(until - steady_clock::now());
  // A deadline already past gives a zero wait, so the deadline error comes back at once.
  if (left < milliseconds(0)) left = milliseconds(0);
  // Without a cancel handle it sleeps in full and can never report cancellation.
  bool cancelled = ctx.cancel ? ctx.cancel->WaitFor(left) : (std::this_thread::sleep_for(left), false);
  if (cancelled) return Error::System("context canceled", std::make_error_code(std::errc::operation_canceled));
  if (deadlineFirst) return Error::System("context deadline exceeded", TimeoutError());
  return {};
}

}  // namespace zentu::client
