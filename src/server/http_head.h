// The head of a visitor's HTTP/1.x request as the public HTTP front sees it: enough to route
// it by Host, check its credentials, add X-Forwarded-For, and answer with a short page. The
// rest of the connection is piped to the tunnel unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::server {

// Request heads longer than this are refused (431).
inline constexpr size_t kMaxRequestHead = 32 * 1024;

struct RequestHead {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent

  // The first header of that name (any case), nothing when absent.
  std::optional<std::string> Get(std::string_view name) const;
};

// Offset just past the "\r\n\r\n" (or "\n\n") that ends the head, or nothing yet.
std::optional<size_t> FindHeadEnd(std::string_view buf);

// Parses a head (up to and including its blank line). Nothing when it is not HTTP/1.x.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

// The head again, with the visitor's address appended to X-Forwarded-For (added when
// absent) and, when `proto` is given, X-Forwarded-Proto set to it (any the visitor sent is
// dropped), ending in "\r\n\r\n".
std::string RewriteHead(const RequestHead& head, std::string_view visitorIP, std::string_view proto = "");

// A complete short answer that closes the connection: "404 Not Found" with a small page.
std::string ErrorPage(int status, std::string_view reason, std::string_view message,
                      std::string_view extraHeaders = "");

// "Basic " + Base64("user:password"), compared against Authorization.
std::string BasicAuthHeader(std::string_view userPass);

}  // namespace zentu::server
