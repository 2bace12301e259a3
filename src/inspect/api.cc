// The inspector's routes: the JSON API, the metrics page and the embedded web files.
// Changing requests (POST, DELETE) must come from no page or our own page.
#include <boost/beast/core/string.hpp>
#include <charconv>

#include "base/json_text.h"
#include "inspect/entry_json.h"
#include "inspect/server_impl.h"
#include "inspect/web_files.h"

namespace zentu::inspect {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// The collection path; a single entry is addressed as this path, a '/', and its id.
constexpr std::string_view kRequests = "/api/requests/http";

// -1 marks a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value with %XX and '+' undone; malformed escapes stay as they are.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
hexValue(s[i + 2]) >= 0) {
      // A complete escape needs two hex digits after '%'; "%4" at the end or "%zz" is kept
      // literally. For example "a%20b+c" gives "a b c".
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of `key` in a query string ("" when absent).
std::string queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    // Keys are unescaped before comparing and the first match wins; a key with no '=' gives "".
    // For example "limit=5&limit=9" gives "5".
    if (unescape(pair.substr(0, eq)) == key) return eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

bool jsonContent(std::string_view type) {
  // Parameters after ';' and trailing spaces are dropped and the media type is compared
  // case-insensitively, so "Application/JSON; charset=utf-8" passes.
  std::string_view media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return beast::iequals(media, "application/json");
}

}  // namespace

asio::awaitable<HTTPResponse> Inspector::Impl::route(const HTTPRequest& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  // The text after the first '?', or empty when there is none; a trailing '?' also gives an empty
  // query.
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  const auto method = req.method();

  // Only POST and DELETE are guarded: an Origin header, when present, must pass originAllowed, and
  // a POST must also declare a JSON body.
  if (method == http::verb::post || method == http::verb::delete_) {
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !originAllowed(origin->value()))
      co_return errorResponse(req, http::status::forbidden, "forbidden origin");
    // A missing Content-Type reads as empty and is refused too.
    if (method == http::verb::post && !jsonContent(req[http::field::content_type]))
      co_return errorResponse(req, http::status::forbidden, "Content-Type must be application/json");
  }
  JSONOptions opts;
  // settings.reveal is passed to every entryJSON call below.
  opts.reveal = settings.reveal;

  if (path == "/api/tunnels" && method == http::verb::get) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& t : hub->TakeSnapshot().Tunnels) {
      auto spec = tunnels.find(t.Name);
      nlohmann::ordered_json j;
      j["name"] = t.Name;
      j["public_url"] = t.URL;
      j["proto"] = t.Proto;
      // A tunnel in the snapshot with no matching spec reports an empty remote.
      j["remote"] = spec == tunnels.end() ? "" : spec->second.Remote;
      j["local_addr"] = t.Local;
      list.push_back(std::move(j));
    }
    nlohmann::ordered_json out;
    out["tunnels"] = std::move(list);
    co_return jsonResponse(req, http::status::ok, JSONText(out));
  }
  if (path == kRequests) {
    if (method == http::verb::get) {
      // Limit stays 0 when absent. from_chars must consume the whole value, so "10x" or "-1" is a
      // bad request.
      size_t limit = 0;
      std::string l = queryValue(query, "limit");
      if (!l.empty()) {
        auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), limit);
        if (ec != std::errc() || end != l.data() + l.size()) co_return errorResponse(req, http::status::bad_request, "bad limit");
      }
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      // An absent tunnel_name reaches List as "".
      for (const auto& e : store->List(queryValue(query, "tunnel_name"), limit)) list.push_back(entryJSON(*e, opts));
      nlohmann::ordered_json out;
      out["requests"] = std::move(list);
      co_return jsonResponse(req, http::status::ok, JSONText(out));
    }
    if (method == http::verb::delete_) {
      store->Clear();
      HTTPResponse res(http::status::no_content, req.version());
      co_return res;
    }
    if (method == http::verb::post) co_return co_await replay(req);
    // Any other method on the collection gets 405.
    co_return errorResponse(req, http::status::method_not_allowed, "method not allowed");
  }
  // At least one character must follow the slash, so "/api/requests/http/" falls through to the
  // web files and then to 404.
  if (path.starts_with(kRequests) && path.size() > kRequests.size() + 1 && path[kRequests.size()] == '/') {
    if (method != http::verb::get) co_return errorResponse(req, http::status::method_not_allowed, "method not allowed");
    // Everything after the slash, including further slashes, is taken as the id.
    auto e = store->Find(std::string(path.substr(kRequests.size() + 1)));
    if (!e) co_return errorResponse(req, http::status::not_found, "unknown request id");
    co_return jsonResponse(req, http::status::ok, JSONText(entryJSON(*e, opts)));
  }
  if (path == "/metrics" && method == http::verb::get) {
    HTTPResponse res(http::status::ok, req.version());
    res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    res.body() = metrics->Text(hub->TakeSnapshot(), store->OpenConns());
    res.prepare_payload();
    co_return res;
  }
  if (method == http::verb::get) {
    // "/" serves index.html; a GET that matches no web file falls through to the 404 below.
    if (const WebFile* f = FindWebFile(path == "/" ? "/index.html" : path)) {
      HTTPResponse res(http::status::ok, req.version());
      res.set(http::field::content_type, f->type);
      res.set(http::field::cache_control, "no-store");
      res.set("X-Content-Type-Options", "nosniff");
      // Web files are never cached, may load resources only from this origin and cannot be framed.
      res.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
      res.body() = f->data;
      res.prepare_payload();
      co_return res;
    }
  }
  co_return errorResponse(req, http::status::not_found, "not found");
}

}  // namespace zentu::inspect
