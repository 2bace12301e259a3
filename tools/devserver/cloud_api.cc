/*
 * Runs the fake control plane's device sign-in and token store behind one dispatcher. Handle
 * serves the sign-in paths without authentication, then requires a bearer token for the rest of
 * /api/v1/ and passes nodes, telemetry and account paths to their own handlers. A sign-in starts
 * with deviceCode, which records a Pending entry, and then deviceToken is polled until an outcome
 * is set by the options or by the page's decide. Approval creates a Device, and issue gives it a
 * token pair. Revoking a device blocks both its access and its refresh tokens.
 */
#include "cloud_api.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/strings.h"

namespace zentu::devserver {

namespace {

using Json = nlohmann::ordered_json;

// Upper bounds on what clients can make the fake keep.
constexpr size_t kMaxPending = 1000;

constexpr const char* kEmail = "dev@zentu.localhost";
constexpr const char* kName = "Dev User";
constexpr const char* kPlan = "free";
constexpr int64_t kAccountID = 1;
constexpr int64_t kClientID = 7;

CloudAnswer json(int status, const Json& j) { return {status, "application/json", JSONText(j) + "\n"}; }

CloudAnswer apiError(int status, const std::string& code, const std::string& desc = "") {
  Json j = {{"error", code}};
  if (!desc.empty()) j["error_description"] = desc;
  return json(status, j);
}

// A string member of a JSON object body, or "" (also for bodies that are not JSON).
std::string member(const std::string& body, const char* key) {
  // Keys of the token and code maps always start with a prefix, so an unparsable body that yields
  // "" matches nothing and gets the caller's unknown-token error.
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Sweeps only once the map has reached `max`; below that, expired entries stay until swept or
// until deviceToken finds them expired.
template <class Map, class Expired>
void pruneIfFull(Map& m, size_t max, Expired expired) {
  if (m.size() < max) return;
  std::erase_if(m, expired);
}

}  // namespace

CloudAPI::CloudAPI(CloudOptions opt, std::string controlAddr)
    : opt_(std::move(opt)), controlAddr_(std::move(controlAddr)), nodes_(controlAddr_) {}

// Each byte is the low 8 bits of one draw, written as two lowercase hex digits, so 16 bytes give
// 32 characters after the prefix.
std::string CloudAPI::random(const std::string& prefix, size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out = prefix;
  for (size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(rng_() & 0xff);
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

CloudAnswer CloudAPI::Handle(const CloudRequest& req) {
  const std::string& p = req.target.path;
  const bool post = req.method == "POST";
  if (p == "/device") return verificationPage(req.target);
  if (post && p == "/device/approve") return decide(req.target, req.body, "approve");
  if (post && p == "/device/deny") return decide(req.target, req.body, "deny");
  if (post && p == "/api/v1/device/code") return deviceCode(req);
  if (post && p == "/api/v1/device/token") return deviceToken(req.body);
  if (post && p == "/api/v1/token/refresh") return refresh(req.body);
  if (post && p == "/api/v1/token/revoke") return revoke(req.body);

  // The sign-in paths above need no token. Everything else outside /api/v1/, such as a GET of
  // /device/approve, gets a plain-text 404.
  if (!p.starts_with("/api/v1/")) return {404, "text/plain", "not found\n"};
  if (bearerDevice(req.auth) == 0) return apiError(401, "unauthorized");
  if (req.method == "GET" && p == "/api/v1/me")
    return json(200, {{"id", kAccountID}, {"email", kEmail}, {"name", kName}, {"plan", kPlan}});
  if (req.method == "GET" && p == "/api/v1/nodes") return nodes_.List(tunnels_);
  if (post && p == "/api/v1/tunnels/ticket") return nodes_.Ticket(req.body);
  if (post && p == "/api/v1/client/events") return events_.Post(req.body);
  if (auto a = account_.Handle(req.method, p, req.body)) return *a;
  return apiError(404, "not_found", "no such endpoint: " + req.method + " " + p);
}

CloudAnswer CloudAPI::deviceCode(const CloudRequest& req) {
  auto now = Clock::now();
  // If 1000 unexpired codes remain after the sweep, the request is refused with 503.
  pruneIfFull(pending_, kMaxPending, [&](const auto& kv) { return kv.second.expires < now; });
  if (pending_.size() >= kMaxPending) return apiError(503, "busy", "too many sign-ins in progress");
  Pending pd;
  pd.deviceCode = random("dc_", 16);
  std::string u = random("", 4);
  // Four random bytes give eight hex digits, which are uppercased and split in two, so "ab12cd34"
  // becomes "AB12-CD34".
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pd.userCode = u.substr(0, 4) + "-" + u.substr(4);
  pd.hostname = member(req.body, "hostname");
  pd.expires = now + std::chrono::seconds(opt_.DeviceTTL);
  std::string base = req.scheme + "://" + req.host + "/device";
  pending_[pd.deviceCode] = pd;
  return json(200, {{"device_code", pd.deviceCode},
                    {"user_code", pd.userCode},
                    {"verification_uri", base},
                    {"verification_uri_complete", base + "?code=" + pd.userCode},
                    {"expires_in", opt_.DeviceTTL},
                    {"interval", opt_.Interval}});
}

CloudAnswer CloudAPI::deviceToken(const std::string& body) {
  auto it = pending_.find(member(body, "device_code"));
  if (it == pending_.end()) return apiError(400, "invalid_grant", "unknown device code");
  Pending& pd = it->second;
  // Expiry is checked before the poll is counted, so a late poll removes the code and gets
  // expired_token.
  if (Clock::now() > pd.expires) {
    pending_.erase(it);
    return apiError(400, "expired_token");
  }
  // Polls that got slow_down also count towards ApproveAfter. With SlowDown=2 and ApproveAfter=1,
  // polls 1 and 2 get slow_down and poll 3 gets the outcome. With the defaults, poll 1 is pending
  // and poll 2 succeeds.
  ++pd.polls;
  if (pd.polls <= opt_.SlowDown) return apiError(400, "slow_down");
  std::string outcome = pd.decided;
  if (outcome.empty() && opt_.DeviceOutcome != "manual" && pd.polls > opt_.ApproveAfter) outcome = opt_.DeviceOutcome;
  if (outcome.empty()) return apiError(400, "authorization_pending");
  if (outcome == "expire") {
    pending_.erase(it);
    return apiError(400, "expired_token");
  }
  if (outcome == "deny") {
    pending_.erase(it);
    return apiError(400, "access_denied");
  }
  // Device ids start at 1, which leaves 0 free to mean no device in bearerDevice.
  uint64_t id = nextDevice_++;
  devices_[id] = Device{pd.hostname};
  pending_.erase(it);
  return issue(id);
}

CloudAnswer CloudAPI::issue(uint64_t device) {
  std::string at = random("at_", 16), rt = random("rt_", 24);
  access_[at] = Access{device, Clock::now() + std::chrono::seconds(opt_.AccessTTL)};
  refresh_[rt] = Refresh{device};
  return json(200, {{"access_token", at},
                    {"refresh_token", rt},
                    {"expires_in", opt_.AccessTTL},
                    {"client_id", kClientID},
                    {"user", {{"id", kAccountID}, {"email", kEmail}, {"plan", kPlan}}}});
}

// Each refresh token works once and yields a new pair. Revocation is checked before reuse, so a
// revoked device's tokens report revocation.
CloudAnswer CloudAPI::refresh(const std::string& body) {
  auto it = refresh_.find(member(body, "refresh_token"));
  if (it == refresh_.end()) return apiError(400, "invalid_grant", "unknown refresh token");
  if (devices_[it->second.device].revoked) return apiError(400, "invalid_grant", "device revoked");
  if (it->second.used) return apiError(400, "invalid_grant", "refresh token already used");
  it->second.used = true;
  return issue(it->second.device);
}

// The answer is an empty object whether or not the token was known.
CloudAnswer CloudAPI::revoke(const std::string& body) {
  auto it = refresh_.find(member(body, "refresh_token"));
  if (it != refresh_.end()) devices_[it->second.device].revoked = true;
  return json(200, Json::object());
}

// The seven characters of "Bearer " are removed. A configured authtoken maps to UINT64_MAX, which
// is non-zero, so Handle accepts it with no device entry behind it.
uint64_t CloudAPI::bearerDevice(const std::string& auth) const {
  if (!auth.starts_with("Bearer ")) return 0;
  std::string token = auth.substr(7);
  for (const auto& a : opt_.Authtokens)
    if (!token.empty() && a == token) return UINT64_MAX;  // an authtoken is a device of its own
  auto it = access_.find(token);
  if (it == access_.end() || Clock::now() > it->second.expires) return 0;
  auto dev = devices_.find(it->second.device);
  return dev == devices_.end() || dev->second.revoked ? 0 : it->second.device;
}

void CloudAPI::RevokeAll() {
  for (auto& [id, dev] : devices_) dev.revoked = true;
}

CloudAnswer CloudAPI::verificationPage(const AdminTarget& t) {
  // The code comes from the query and is escaped before it goes into the value attribute. The page
  // does not check that the code exists; decide does.
  std::string code = htmlEscape(t.Get("code"));
  std::string form = "<form method=\"post\" action=\"/device/%s\"><input name=\"user_code\" value=\"" + code +
                     "\"><button>%s</button></form>\n";
  auto button = [&](const char* action, const char* label) {
    std::string f = form;
    f.replace(f.find("%s"), 2, action);
    f.replace(f.find("%s"), 2, label);
    return f;
  };
  return {200, "text/html; charset=utf-8",
          "<!doctype html><title>Sign in a device</title><h1>Sign in a device</h1>\n"
          "<p>Check that this code matches the one in your terminal.</p>\n" +
              button("approve", "Approve") + button("deny", "Deny")};
}

// The code is taken from the query, or else from the form body, which is decoded like a query by
// prefixing "/?". Only an undecided, unexpired code can be decided, so a second click on the same
// code gets the 404 page.
CloudAnswer CloudAPI::decide(const AdminTarget& t, const std::string& body, const std::string& outcome) {
  std::string code = t.Get("user_code");
  if (code.empty())
    if (auto form = ParseAdminTarget("/?" + body)) code = form->Get("user_code");
  for (auto& [dc, pd] : pending_)
    if (!code.empty() && pd.userCode == code && pd.decided.empty() && Clock::now() <= pd.expires) {
      pd.decided = outcome;
      return {200, "text/html; charset=utf-8",
              outcome == "approve" ? "<p>Device approved. You can close this page.</p>\n"
                                   : "<p>Sign-in denied.</p>\n"};
    }
  return {404, "text/html; charset=utf-8", "<p>Unknown or expired code.</p>\n"};
}

}  // namespace zentu::devserver
