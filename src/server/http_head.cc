/*
 * Turns the raw bytes a visitor sends first into a routable request and back into bytes for the
 * tunnel. The front finds where the head ends with FindHeadEnd, parses the part before that point
 * with ParseRequestHead, and reads headers through Get. It then reserialises the head with
 * RewriteHead, or answers with a self-contained ErrorPage.
 */
#include "http_head.h"

#include "base/base64.h"
#include "base/strings.h"

namespace zentu::server {

std::optional<std::string> RequestHead::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return std::nullopt;
}

// Each line feed is tested as the start of a blank line, either "\n\n" or "\n\r\n". For "GET /
// HTTP/1.1\r\n\r\n", the first feed is at 15, 16 and 17 hold "\r\n", and 18 is returned. A buffer
// ending in "\n\r" returns nothing yet, so more bytes are read.
std::optional<size_t> FindHeadEnd(std::string_view buf) {
  for (size_t i = buf.find('\n'); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
  RequestHead out;
  bool first = true;
  // Lines may end in "\n" or "\r\n". Parsing stops at the first empty line, so bytes after the
  // head are ignored.
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if (first) {
      first = false;
      // The request line is split at its first and last space. "GET /a b HTTP/1.1" therefore keeps
      // "/a b" as the target, and a line with a single space is refused.
      size_t a = line.find(' '), b = line.rfind(' ');
      if (a == std::string_view::npos || a == b) return std::nullopt;
      out.method = line.substr(0, a);
      out.target = line.substr(a + 1, b - a - 1);
      out.version = line.substr(b + 1);
      if (!out.version.starts_with("HTTP/1.") || out.method.empty() || out.target.empty()) return std::nullopt;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;  // smuggling guard
    out.headers.emplace_back(std::string(name), std::string(TrimSpace(line.substr(colon + 1))));
  }
  // An input whose first line is empty has no request line and yields nothing.
  if (first) return std::nullopt;
  return out;
}

std::string RewriteHead(const RequestHead& head, std::string_view visitorIP, std::string_view proto) {
  std::string out = head.method + " " + head.target + " " + head.version + "\r\n";
  bool appended = false;
  for (const auto& [k, v] : head.headers) {
    if (!proto.empty() && EqualFoldASCII(k, "X-Forwarded-Proto")) continue;
    out += k + ": ";
    if (!appended && EqualFoldASCII(k, "X-Forwarded-For")) {
      out += v.empty() ? std::string(visitorIP) : v + ", " + std::string(visitorIP);
      appended = true;
    } else {
      out += v;
    }
    out += "\r\n";
  }
  if (!appended) out += "X-Forwarded-For: " + std::string(visitorIP) + "\r\n";
  if (!proto.empty()) out += "X-Forwarded-Proto: " + std::string(proto) + "\r\n";
  return out + "\r\n";
}

// extraHeaders goes in just before the blank line, so each header in it must already end in
// "\r\n".
std::string ErrorPage(int status, std::string_view reason, std::string_view message, std::string_view extraHeaders) {
  std::string body = "<!doctype html>\n<title>" + std::to_string(status) + " " + std::string(reason) +
                     "</title>\n<h1>" + std::to_string(status) + " " + std::string(reason) + "</h1>\n<p>" +
                     std::string(message) + "</p>\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + body;
}

std::string BasicAuthHeader(std::string_view userPass) { return "Basic " + Base64Encode(userPass); }

}  // namespace zentu::server
