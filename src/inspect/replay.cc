// Replay: a captured request, maybe with a new method, target, header set or body, goes
// again to its tunnel's local service, on a connection of its own. The answer is captured
// as a new entry that names the one it replays.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_text.h"
#include "client/forward/dial_local.h"
#include "client/forward/http_relay.h"
#include "inspect/entry_json.h"
#include "inspect/server_impl.h"

namespace zentu::inspect {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

namespace {

// Each awaited operation yields its error code in a tuple rather than throwing, so failures become
// 502 answers.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Set once before the write, so this single deadline covers the write and every read of the
// answer.
constexpr auto kReplayTimeout = 30s;
// Interim heads are skipped at most eight times; the ninth head read is taken as the answer
// whatever its status.
constexpr int kMaxInterim = 8;

// Fields that describe one connection, not the request; the replay frames its own body.
bool dropped(std::string_view name, const client::HeaderList& headers) {
  // The replay writes the whole body with its own Content-Length and Connection: close, so these
  // captured fields would contradict it.
  for (std::string_view h : {"Connection", "Keep-Alive", "Proxy-Connection", "TE", "Trailer", "Transfer-Encoding",
                             "Upgrade", "Expect", "Content-Length"})
    if (beast::iequals(name, h)) return true;
  // Names that the request's Connection header lists are hop-by-hop too.
  for (const auto& [n, v] : headers) {
    // Every Connection header is scanned: "keep-alive, X-Trace" also drops X-Trace. Only spaces,
    // not tabs, are trimmed from each token.
    if (!beast::iequals(n, "Connection")) continue;
    std::string_view list = v;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view token = list.substr(0, comma);
      while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
      while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
      if (!token.empty() && beast::iequals(name, token)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Rejects empty names, control bytes, space, bytes of 127 and above (negative as char), and
// separators.
bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c <= ' ' || c >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
  return true;
}

// Only CR, LF and NUL are refused, so an edited value cannot start a new line in the head built
// below.
bool validValue(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// A space would split the request line; bytes of 128 and above are allowed.
bool validTarget(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return false;
  return true;
}

}  // namespace

// Parses the edit, finds the entry and its tunnel, applies the edits, writes the head and body to
// a fresh local connection, and reads the answer. It stores the result as a new entry and returns
// 201 with that entry's id.
asio::awaitable<HTTPResponse> Inspector::Impl::replay(const HTTPRequest& req) {
  auto bad = [&](const std::string& why) { return errorResponse(req, http::status::bad_request, why); };
  auto in = nlohmann::json::parse(req.body(), nullptr, false);
  if (in.is_discarded() || !in.is_object()) co_return bad("body is not a JSON object");
  std::string id;
  // A string id or an unsigned number is accepted (42 becomes "42"); anything else reads as
  // missing.
  if (auto it = in.find("id"); it != in.end() && it->is_string()) id = it->get<std::string>();
  else if (it != in.end() && it->is_number_unsigned()) id = std::to_string(it->get<uint64_t>());
  else co_return bad("\"id\" missing");
  auto orig = store->Find(id);
  if (!orig) co_return errorResponse(req, http::status::not_found, "unknown request id");
  auto spec = tunnels.find(orig->Tunnel);
  // Entries whose tunnel is not configured in this run cannot be replayed.
  if (spec == tunnels.end()) co_return errorResponse(req, http::status::not_found, "unknown tunnel");

  auto made = std::make_shared<client::Exchange>();
  client::Exchange& ex = *made;
  ex.Tunnel = orig->Tunnel;
  ex.ReplayOf = orig->ID;
  ex.Method = orig->Method;
  ex.URI = orig->URI;
  ex.Proto = "HTTP/1.1";
  // Kept apart from headers so that a masked "***" can restore the original values after headers
  // is cleared.
  client::HeaderList captured = client::HeadFields(orig->ReqHead);
  client::HeaderList headers = captured;
  std::string body = orig->ReqBody.Kept;
  // Only an explicit "body" clears this flag.
  bool truncated = orig->ReqBody.Truncated();

  if (auto it = in.find("method"); it != in.end()) {
    if (!it->is_string() || !validToken(it->get<std::string>())) co_return bad("bad \"method\"");
    ex.Method = it->get<std::string>();
  }
  if (auto it = in.find("uri"); it != in.end()) {
    if (!it->is_string() || !validTarget(it->get<std::string>())) co_return bad("bad \"uri\"");
    ex.URI = it->get<std::string>();
  }
  if (auto it = in.find("headers"); it != in.end()) {
    if (!it->is_object()) co_return bad("bad \"headers\"");
    // The given object replaces the whole header set. nlohmann::json iterates its keys sorted, so
    // names go out in that order.
    headers.clear();
    for (const auto& [name, values] : it->items()) {
      if (!validToken(name)) co_return bad("bad header name");
      auto add = [&](const nlohmann::json& v) {
        if (!v.is_string() || !validValue(v.get<std::string>())) return false;
        // A masked secret left as shown stands for the captured values.
        if (v == "***" && secretHeader(name)) {
          // Names are compared exactly, and every matching captured line is restored: two Cookie
          // lines bring back both.
          for (const auto& [n, value] : captured)
            if (n == name) headers.emplace_back(name, value);
          return true;
        }
        headers.emplace_back(name, v.get<std::string>());
        return true;
      };
      // Stops at the first bad element; an empty array adds nothing and passes.
      bool ok = values.is_array() ? std::all_of(values.begin(), values.end(), add) : add(values);
      if (!ok) co_return bad("bad header value");
    }
  }
  if (auto it = in.find("body"); it != in.end()) {
    if (!it->is_string()) co_return bad("bad \"body\"");
    const std::string& text = it->get_ref<const std::string&>();
    // An empty string means an empty body without decoding.
    auto decoded = text.empty() ? std::optional<std::string>("") : Base64Decode(text);
    if (!decoded) co_return bad("bad base64 in \"body\"");
    body = std::move(*decoded);
    truncated = false;
  }
  // Sending a cut-off body would misrepresent the request, so a 409 asks for a body instead.
  if (truncated) co_return errorResponse(req, http::status::conflict, "the captured body is truncated; supply a body");

  // The head as it is sent; it is also what the new entry shows.
  const client::TunnelSpec& t = spec->second;
  client::HeaderList sent;
  for (const auto& [n, v] : headers) {
    if (dropped(n, headers)) continue;
    // A tunnel's HostHeader replaces any Host given and is appended at the end.
    if (!t.HostHeader.empty() && beast::iequals(n, "Host")) continue;
    sent.emplace_back(n, v);
  }
  if (!t.HostHeader.empty()) sent.emplace_back("Host", t.HostHeader);
  // An empty POST still gets "Content-Length: 0"; an empty GET gets none.
  bool wantsBody = !body.empty() || ex.Method == "POST" || ex.Method == "PUT" || ex.Method == "PATCH";
  if (wantsBody) sent.emplace_back("Content-Length", std::to_string(body.size()));
  sent.emplace_back("Connection", "close");
  // The whole body is sent, but the stored copy is cut to bodyLimit while Size keeps the full
  // length.
  ex.ReqBody.Kept = body.substr(0, settings.bodyLimit);
  ex.ReqBody.Size = body.size();

  std::string head = ex.Method + " " + ex.URI + " HTTP/1.1\r\n";
  for (const auto& [n, v] : sent) head += n + ": " + v + "\r\n";
  head += "\r\n";
  ex.ReqHead = head;

  // Wall-clock time is for display, and the steady clock is for the duration.
  ex.Start = std::chrono::system_clock::now();
  auto started = std::chrono::steady_clock::now();
  auto conn = co_await transport->Get(t.Addr, true);
  if (!conn) co_return errorResponse(req, http::status::bad_gateway, "local: " + client::shortErr(conn.error()));
  beast::tcp_stream stream(std::move((*conn)->sock));
  stream.expires_after(kReplayTimeout);
  std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body)};
  auto [wec, wn] = co_await asio::async_write(stream, out, kTuple);
  if (wec) co_return errorResponse(req, http::status::bad_gateway, "local: " + wec.message());

  // The answer: interim ones skipped, the body counted and its first bytes kept.
  beast::flat_buffer buf(client::http_relay::kMaxHeadBytes);
  std::optional<client::http_relay::Parser<false>> p;
  for (int interim = 0;; ++interim) {
    // A fresh parser is built for each head, since one parser takes one message.
    p.emplace();
    client::http_relay::limitParser(*p);
    // An answer to HEAD carries no body despite its length headers.
    if (ex.Method == "HEAD") p->skip(true);
    p->get().body().keep = &ex.ResBody;
    p->get().body().limit = settings.bodyLimit;
    auto [rec, rn] = co_await http::async_read_header(stream, buf, *p, kTuple);
    if (rec) co_return errorResponse(req, http::status::bad_gateway, "local: " + rec.message());
    int status = p->get().result_int();
    // 101 switches protocols, so it has no HTTP body to wait for.
    if (status >= 200 || status == 101 || interim == kMaxInterim) break;
  }
  const auto& res = p->get();
  ex.Status = res.result_int();
  // Rebuilt from the parsed fields and always labelled HTTP/1.1.
  ex.ResHead = "HTTP/1.1 " + std::to_string(ex.Status) + " " + std::string(res.reason()) + "\r\n";
  for (const auto& f : res) ex.ResHead.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
  ex.ResHead += "\r\n";
  if (ex.Status != 101) {
    auto [rec, rn] = co_await http::async_read(stream, buf, *p, kTuple);
    // Since the replay asked for Connection: close, an answer ended by the peer closing is
    // accepted.
    if (rec && rec != http::error::end_of_stream)
      co_return errorResponse(req, http::status::bad_gateway, "local: " + rec.message());
  }
  // The duration spans from dialling to the last byte read.
  ex.Dur = std::chrono::steady_clock::now() - started;
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);

  // The new entry's ID, assigned when it is inserted, is what the client receives.
  auto entry = store->Insert(std::move(made));
  nlohmann::ordered_json j;
  j["id"] = entry->ID;
  co_return jsonResponse(req, http::status::created, JSONText(j));
}

}  // namespace zentu::inspect
