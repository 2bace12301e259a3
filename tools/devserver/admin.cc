/*
 * Serves the dev server's HTTP admin controls. ServeAdmin reads requests one after another on a
 * connection, refuses any carrying an Origin header, parses the target and passes it to
 * HandleAdmin. HandleAdmin first offers the request to HandleCloudAdmin, then answers the state
 * and event reads for any method, and takes the remaining paths only by POST; they set fields in
 * the shared State's controls or act on connected clients and tunnels. Every answer built here is
 * JSON with an "ok" field, written back through WriteAnswer until it reports failure.
 */
#include "admin.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "cloud_admin.h"
#include "state.h"

namespace zentu::devserver {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Requests with a body over 1 MiB or headers over 16 KiB make the read fail, which ends the
// connection.
constexpr size_t kMaxAdminBody = 1 << 20;
constexpr size_t kMaxAdminHeader = 16 * 1024;
constexpr auto kAdminIdle = std::chrono::seconds(60);
// 16 << 20 is 16 MiB, the ceiling for /send-line's oversized length.
constexpr long long kMaxOversized = 16 << 20;

AdminAnswer ok(Json extra = Json::object()) {
  Json j = {{"ok", true}};
  // Extra keys are appended after "ok"; ordered_json keeps insertion order, so "ok" comes first in
  // the text.
  for (auto& [k, v] : extra.items()) j[k] = v;
  return {200, "application/json", JSONText(j) + "\n"};
}

AdminAnswer fail(int status, const std::string& msg) {
  return {status, "application/json", JSONText(Json{{"ok", false}, {"error", msg}}) + "\n"};
}

Json stateJSON(const State& st) {
  Json clients = Json::array();
  for (const auto& [id, c] : st.core->clients) {
    Json tunnels = Json::array();
    for (const auto& t : c->Tunnels)
      tunnels.push_back({{"tunnel_id", t->ID}, {"name", t->Name}, {"proto", t->Proto}, {"host", t->Host},
                         {"tls_passthrough", t->Passthrough}, {"remote_port", t->Port}, {"public_url", t->PublicURL}});
    clients.push_back({{"client_id", id},
                       {"remote_ip", c->Conn->RemoteIP},
                       {"client_version", c->Conn->Hello.ClientVersion},
                       {"os", c->Conn->Hello.OS},
                       {"hostname", c->Conn->Hello.Hostname},
                       {"tunnels", tunnels}});
  }
  return {{"server_uid", st.core->uid}, {"fingerprint", st.core->fingerprint}, {"clients", clients}, {"visitors", st.core->visitors}};
}

// The clients a request names with ?client= (all when absent); nothing when it names none.
std::vector<std::shared_ptr<Client>> pickClients(State& st, const AdminTarget& t) {
  std::vector<std::shared_ptr<Client>> out;
  std::string id = t.Get("client");
  for (auto& [cid, c] : st.core->clients)
    if (id.empty() || cid == id) out.push_back(c);
  return out;
}

}  // namespace

AdminAnswer HandleAdmin(State& st, const std::string& method, const AdminTarget& t, const std::string& body) {
  const std::string& p = t.path;
  // Cloud admin paths are tried first, so a path it answers never reaches the handlers below.
  if (auto a = HandleCloudAdmin(st, method, t, body)) return *a;
  if (p == "/state") return {200, "application/json", JSONText(stateJSON(st)) + "\n"};
  if (p == "/events") return {200, "application/x-ndjson", st.events.Text()};
  if (method != "POST") return fail(405, "use POST for " + p);

  // Parsed for every POST path, including those that ignore it, so a malformed count fails any of
  // them with 400.
  auto count = t.Int("count", 1);
  if (!count) return fail(400, "count must be a whole number");
  if (p == "/events/clear") {
    st.events.Clear();
    return ok();
  }
  if (p == "/reset") {
    st.controls = Controls{};
    return ok();
  }
  if (p == "/refuse-hello") {
    st.controls.refuseHellos = static_cast<int>(*count);
    st.controls.refuseHelloCode = t.Get("code", "server_full");
    st.controls.refuseHelloMsg = t.Get("message", "refused by the test control");
    return ok();
  }
  if (p == "/stall-hello") {
    auto ms = t.Int("ms", 15000);
    if (!ms) return fail(400, "ms must be a whole number");
    st.controls.stallHellos = static_cast<int>(*count);
    st.controls.stallFor = std::chrono::milliseconds(*ms);
    return ok();
  }
  if (p == "/stall-registration") {
    auto ms = t.Int("ms", 15000);
    auto nth = t.Int("nth", 1);
    if (!ms) return fail(400, "ms must be a whole number");
    if (!nth || *nth < 1) return fail(400, "nth must be a whole number from 1");
    st.controls.stallRegistrations = static_cast<int>(*count);
    // nth is 1-based and stored as a count to skip: nth=3 stores 2, so the third registration is
    // the first one stalled.
    st.controls.stallRegistrationSkip = *nth - 1;
    st.controls.stallRegistrationFor = std::chrono::milliseconds(*ms);
    return ok();
  }
  if (p == "/refuse-tunnel") {
    auto nth = t.Int("nth", 1);
    if (!nth) return fail(400, "nth must be a whole number");
    st.controls.refuseTunnelIn = *nth;
    st.controls.refuseTunnelCode = t.Get("code", "quota");
    st.controls.refuseTunnelMsg = t.Get("message", "refused by the test control");
    return ok();
  }
  if (p == "/hold-tls") {
    st.controls.holdTLS = static_cast<int>(*count);
    return ok();
  }
  if (p == "/drop-all") {
    // Taken before CloseAll so the reply counts the clients present at the call.
    size_t n = st.core->clients.size();
    st.core->control->CloseAll();
    return ok({{"clients", n}});
  }
  if (p == "/kick") {
    auto picked = pickClients(st, t);
    std::string reason = t.Get("reason", "kicked by the test control");
    // Each picked client is sent a kick carrying the reason and is closed once it has been sent.
    for (auto& c : picked) c->Send(proto::Wrap(proto::kKick, proto::Kick{reason}), /*closeAfter=*/true);
    return ok({{"clients", picked.size()}});
  }
  if (p == "/close-tunnel") {
    // A tunnel id takes priority; the name is matched only when no id is given.
    std::string id = t.Get("tunnel"), name = t.Get("name");
    if (id.empty() && name.empty()) return fail(400, "give tunnel=<id> or name=<name>");
    std::vector<std::shared_ptr<Tunnel>> hit;
    for (auto& [cid, c] : st.core->clients)
      for (auto& tun : c->Tunnels)
        if ((!id.empty() && tun->ID == id) || (id.empty() && tun->Name == name)) hit.push_back(tun);
    // Matches are gathered first and closed afterwards, so the client and tunnel lists are not
    // walked while tunnels are being closed.
    for (auto& tun : hit) CloseTunnel(*st.core, tun, t.Get("reason", "closed"));
    if (hit.empty()) return fail(404, "no such tunnel");
    return ok({{"tunnels", hit.size()}});
  }
  if (p == "/send-line") {
    auto size = t.Int("oversized", 0);
    // The check only caps the size from above; zero or a negative size falls through to sending
    // the request body unchanged.
    if (!size || *size > kMaxOversized) return fail(400, "oversized must be a size up to 16 MiB");
    std::string line = body;
    if (*size > 0) {
      // A well-formed envelope that is longer than any reader has to accept.
      line = R"({"type":"kick","data":{"reason":")";
      // With oversized=10 the line is the kick envelope with a reason of ten 'x' characters,
      // followed by a newline.
      line.append(static_cast<size_t>(std::max<long long>(*size, 0)), 'x');
      line += "\"}}\n";
    }
    auto picked = pickClients(st, t);
    for (auto& c : picked) c->Send(line);
    return ok({{"clients", picked.size()}});
  }
  return fail(404, "unknown admin path " + p);
}

asio::awaitable<void> ServeAdmin(std::shared_ptr<State> st, tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  for (;;) {
    // Each request gets a fresh parser with its own limits, while buf persists so bytes already
    // read beyond the previous request are kept for this one.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxAdminHeader);
    parser.body_limit(kMaxAdminBody);
    // The idle limit restarts before every read; when it expires the stream is closed and the read
    // fails.
    stream.expires_after(kAdminIdle);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kTuple);
    // Any read failure, including the idle timeout or the peer closing, ends the connection
    // without an answer.
    if (ec) co_return;
    auto& req = parser.get();
    AdminAnswer a;
    // A browser page must not drive the controls: cross-site requests carry Origin.
    if (req.find(http::field::origin) != req.end()) {
      a = fail(403, "cross-origin requests are refused");
    } else if (auto target = ParseAdminTarget(std::string_view(req.target().data(), req.target().size()))) {
      a = HandleAdmin(*st, std::string(req.method_string()), *target, req.body());
    } else {
      a = fail(400, "bad request target");
    }
    if (!co_await WriteAnswer(stream, req, std::move(a))) break;
  }
  beast::error_code ec;
  // Half-closes the sending side; a shutdown error is ignored since the connection is finished
  // either way.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace zentu::devserver
