// Errors as values: a final text, an optional cause (the chain built by "%w") and optional
// payloads that callers test for (FatalError stops an engine; APIError is a refused API call).
// Every module returns these through Result<T>; only the command layer ends the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace zentu {

// A permanent failure: the run loop stops instead of retrying. Text: Code + ": " + Msg.
struct FatalError {
  std::string Code;
  std::string Msg;
};

// A request that reached the cloud API and got a non-2xx answer.
struct APIError {
  int Status = 0;
  std::string Code;
  std::string Desc;
};

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);

  // An error whose text is `text` and whose cause is `cause` (what "%w" builds).
  static Error Wrap(std::string text, const Error& cause);
  static Error Fatal(std::string code, std::string msg);
  static Error API(int status, std::string code, std::string desc);
  // A system or network error: keeps the code so callers can tell timeouts from refusals.
  static Error System(std::string text, std::error_code code);

  const std::string& text() const;
  // The wrapped error, or nullptr at the end of the chain.
  const Error* cause() const;
  // Payloads of this link only; asFatal/asAPI walk the chain.
  const FatalError* fatal() const;
  const APIError* api() const;
  std::error_code code() const;
  // This link with `code` in place of its own, text and cause kept: how a failure that callers
  // must tell apart gets a reason they can test instead of its text.
  Error WithCode(std::error_code code) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The first FatalError in the chain, outermost first.
const FatalError* asFatal(const Error& err);
// The first APIError in the chain, outermost first.
const APIError* asAPI(const Error& err);
// The first system error code in the chain (empty when there is none).
std::error_code asSystem(const Error& err);

}  // namespace zentu
