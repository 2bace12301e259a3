// The one HTTP(S) client of the program, on libcurl: the updater's release server and the cloud
// API go through it, and no other file uses curl. Blocking calls, meant for the command thread
// or a worker thread; a call ends early on its deadline or when its cancel signal is raised.
//
// Every request: at most 10 redirects, http and https only (also after a redirect); proxies
// from the environment (http_proxy, https_proxy, all_proxy, no_proxy) unless switched off;
// HTTP/2 when the server offers it over TLS; TLS 1.2 or newer against the system trust store,
// or SSL_CERT_FILE / SSL_CERT_DIR when set. A body longer than the request's cap is cut there
// and is not an error: the response says so, and the rest is never read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace zentu::net {

// What bounds one call besides the client's own time limit.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const CancelSignal* cancel = nullptr;

  static Context WithTimeout(std::chrono::milliseconds d, const CancelSignal* cancel = nullptr) {
    return {std::chrono::steady_clock::now() + d, cancel};
  }
};

// Checks the certificates that a server presented (DER, in the order received, leaf first).
// Runs on every TLS connection of the client after the ordinary verification has passed; an
// error fails the handshake, and its text is the text of the request's error.
using ChainCheck = std::function<Status(const std::vector<std::string>& presented)>;

struct ClientOptions {
  // Whole request: connecting, sending, and reading the entire answer.
  std::chrono::milliseconds timeout{30000};
  // false: no proxy, whatever the environment says.
  bool useProxy = true;
  // When set, TLS sessions are never resumed, so that every connection is checked.
  ChainCheck chainCheck;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Called while the body arrives: bytes received so far and the announced length (-1 unknown).
using ProgressFn = std::function<void(int64_t received, int64_t total)>;

// Takes the body's bytes as they arrive, in place of the response keeping them; an error ends
// the call and becomes its error.
using BodySink = std::function<Status(std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;            // sent as given, after curl's own
  std::string body;           // sent when not empty (and always for POST and PUT)
  int64_t maxBody = 4 << 20;  // body bytes taken; the rest is not read
  BodySink sink;              // set: the body goes here instead of into the response
  ProgressFn progress;
};

struct Response {
  int status = 0;
  Headers headers;            // of the final answer, names in lower case
  std::string body;           // empty when the body went to a sink
  int64_t received = 0;       // body bytes taken (kept or handed to the sink)
  bool truncated = false;     // the body went on past maxBody
  std::string url;            // where the answer came from, after redirects

  // The first value of a header (name in any case), or "".
  std::string header(std::string_view name) const;
};

class Client {
 public:
  explicit Client(ClientOptions opts = {});

  // Performs the request. Any HTTP status is a response; only transport failures are errors,
  // with texts of the form `Get "https://host/path": <reason>`.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
};

}  // namespace zentu::net
