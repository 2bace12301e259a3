// The state of one HTTP call while curl runs it, shared by the callbacks of http_client.cc and
// the error texts of curl_error.cc. Internal to the net module.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace zentu::net {

enum class Stop { None, Cancelled, Deadline };

struct Transfer {
  const Request* req = nullptr;
  const Context* ctx = nullptr;
  const ChainCheck* chainCheck = nullptr;
  CURL* easy = nullptr;
  Response resp;
  size_t headerBytes = 0;
  std::optional<std::string> chainError;  // the chain check's refusal, replacing curl's text
  std::optional<Error> sinkError;          // the body sink refused a chunk
  Stop stop = Stop::None;                  // why the call was ended from our side
  bool deadlineBinds = false;              // the call's deadline, not the client's limit, bounds curl

  // Raised cancel signal or passed deadline, checked from the callbacks and the wait loop.
  Stop checkStop() {
    if (stop == Stop::None) {
      if (ctx->cancel && ctx->cancel->Cancelled()) stop = Stop::Cancelled;
      else if (ctx->deadline && std::chrono::steady_clock::now() >= *ctx->deadline) stop = Stop::Deadline;
    }
    return stop;
  }
};

// The error of a failed call, in the conventional forms ("dial tcp 127.0.0.1:1: connect:
// connection refused", "context deadline exceeded", ...), wrapped as `Get "<url>": <reason>`.
Error TransferError(const Transfer& t, CURLcode code, const char* curlText, std::chrono::milliseconds clientTimeout);

}  // namespace zentu::net
