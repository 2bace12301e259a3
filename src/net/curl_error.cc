// The one place where curl's result codes become the texts users see.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "base/format.h"
#include "base/net_error.h"
#include "base/os_error.h"
#include "base/time_text.h"
#include "net/curl_api.h"
#include "net/transfer.h"

namespace zentu::net {
namespace {

// Empty when curl has no value or cannot give it.
std::string info(CURL* easy, CURLINFO what) {
  const char* s = nullptr;
  if (Curl().easy_getinfo(easy, what, &s) != CURLE_OK || !s) return "";
  return s;
}

// 0 on failure, so a missing errno or port reads as absent.
long infoLong(CURL* easy, CURLINFO what) {
  long v = 0;
  if (Curl().easy_getinfo(easy, what, &v) != CURLE_OK) return 0;
  return v;
}

// "https://user@host:8443/x" -> "host:8443", with the scheme's port when none is written.
std::string hostPortOf(const std::string& url) {
  std::string out;
  if (CURLU* u = Curl().url()) {
    if (Curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* host = nullptr;
      char* port = nullptr;
      if (Curl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
      if (Curl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out += std::string(":") + port;
      Curl().free(host);
      Curl().free(port);
    }
    Curl().url_cleanup(u);
  }
  return out;
}

std::string hostOf(const std::string& url) {
  std::string hp = hostPortOf(url);
  // The last colon, so the appended port is cut off even when the host part holds colons.
  size_t colon = hp.rfind(':');
  return colon == std::string::npos ? hp : hp.substr(0, colon);
}

// curl's own text with a lower-case start, for the cases without a conventional form.
std::string curlReason(CURLcode code, const char* curlText) {
  std::string s = curlText && *curlText ? curlText : Curl().easy_strerror(code);
  // Only a capital followed by a non-capital is lowered: "Couldn't connect" becomes "couldn't
  // connect", while "SSL ..." stays as it is.
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) && !std::isupper(static_cast<unsigned char>(s[1])))
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error cause(const Transfer& t, CURLcode code, const char* curlText, std::chrono::milliseconds clientTimeout) {
  const std::string url = info(t.easy, CURLINFO_EFFECTIVE_URL);
  const int osErr = static_cast<int>(infoLong(t.easy, CURLINFO_OS_ERRNO));
  // A stop comes before the code, since it ends curl with an abort whose own text says nothing;
  // next come the chain check's and the sink's errors, which curl sees only as a failed handshake
  // or a failed write.
  if (t.stop == Stop::Cancelled) return Error::System("context canceled", std::make_error_code(std::errc::operation_canceled));
  if (t.stop == Stop::Deadline) return Error::System("context deadline exceeded", TimeoutError());
  if (t.chainError) return Error(*t.chainError);
  if (t.sinkError) return *t.sinkError;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // When the call's deadline was nearer than the client limit, curl's timeout was that
      // deadline.
      if (t.deadlineBinds) return Error::System("context deadline exceeded", TimeoutError());
      return Error::System("timeout after " + FormatDuration(clientTimeout), TimeoutError());
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error("lookup " + hostOf(url) + ": no such host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("proxy: lookup failed: " + curlReason(code, curlText));
    case CURLE_COULDNT_CONNECT: {
      std::string ip = info(t.easy, CURLINFO_PRIMARY_IP);
      long port = infoLong(t.easy, CURLINFO_PRIMARY_PORT);
      // The address curl connected to, bracketed for IPv6 ("[::1]:8443"); when curl recorded none,
      // host and port are taken from the URL.
      std::string addr = ip.empty() || port == 0 ? hostPortOf(url)
                         : ip.find(':') != std::string::npos ? Sprintf("[%s]:%d", ip, port)
                                                             : Sprintf("%s:%d", ip, port);
      // When curl gives no errno, the connection is taken as refused.
      return DialError(addr, std::error_code(osErr ? osErr : ECONNREFUSED, std::generic_category()));
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return Error("stopped after 10 redirects");
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Also where a redirect pointed elsewhere than http or https; `url` is then its target.
      return Errorf("unsupported protocol scheme %q", url.substr(0, std::min(url.find(':'), url.size())));
    case CURLE_PARTIAL_FILE:
      return Error("unexpected EOF");
    case CURLE_GOT_NOTHING:
      return Error("EOF");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // With an errno, the text is "read: " or "write: " followed by the system's text for it, and
      // the error keeps the code.
      if (osErr) return Error::System(Sprintf("%s: %s", code == CURLE_SEND_ERROR ? "write" : "read", ErrnoText(osErr)),
                                      std::error_code(osErr, std::generic_category()));
      return Error(curlReason(code, curlText));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Error("tls: " + curlReason(code, curlText));
    default:
      return Error(curlReason(code, curlText));
  }
}

// Go's way of naming the operation: "Get", "Post", "Delete".
std::string opName(const std::string& method) {
  std::string op = method;
  // Starts at index 1, so the first letter stays as given: "POST" gives "Post".
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

}  // namespace

Error TransferError(const Transfer& t, CURLcode code, const char* curlText, std::chrono::milliseconds clientTimeout) {
  // The URL after redirects when curl has one; otherwise the request's own, as when Do stops
  // before curl is set up.
  std::string url = info(t.easy, CURLINFO_EFFECTIVE_URL);
  if (url.empty()) url = t.req->url;
  return Errorf("%s %q: %w", opName(t.req->method), url, cause(t, code, curlText, clientTimeout));
}

}  // namespace zentu::net
