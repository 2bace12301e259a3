/*
 * Error is a handle to an immutable node held by shared_ptr, so copies share one node and WithCode
 * builds a changed copy instead of editing it. Each node holds its text, an optional cause and
 * optional payloads; asFatal, asAPI and asSystem follow cause links from the outermost error
 * inward and return the first match.
 */
#include "base/error.h"

namespace zentu {

struct Error::Node {
  std::string text;
  std::optional<Error> cause;
  std::optional<FatalError> fatal;
  std::optional<APIError> api;
  std::error_code code;
};

const std::string& Error::text() const { return node_->text; }
const Error* Error::cause() const { return node_->cause ? &*node_->cause : nullptr; }
const FatalError* Error::fatal() const { return node_->fatal ? &*node_->fatal : nullptr; }
const APIError* Error::api() const { return node_->api ? &*node_->api : nullptr; }
std::error_code Error::code() const { return node_->code; }

Error Error::WithCode(std::error_code code) const {
  // Copies the whole node, text and cause included, so other holders of the old node keep its old
  // code.
  auto node = std::make_shared<Node>(*node_);
  node->code = code;
  return Error(std::move(node));
}

Error::Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), {}, {}, {}, {}})) {}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<Node>(Node{std::move(text), cause, {}, {}, {}}));
}

Error Error::Fatal(std::string code, std::string msg) {
  std::string text = code + ": " + msg;
  return Error(std::make_shared<Node>(Node{std::move(text), {}, FatalError{std::move(code), std::move(msg)}, {}, {}}));
}

Error Error::API(int status, std::string code, std::string desc) {
  // With an empty desc, API(404, "not_found", "") reads "not_found (HTTP 404)"; otherwise the text
  // is "code: desc".
  std::string text = desc.empty() ? code + " (HTTP " + std::to_string(status) + ")" : code + ": " + desc;
  return Error(std::make_shared<Node>(Node{std::move(text), {}, {}, APIError{status, std::move(code), std::move(desc)}, {}}));
}

Error Error::System(std::string text, std::error_code code) {
  return Error(std::make_shared<Node>(Node{std::move(text), {}, {}, {}, code}));
}

const FatalError* asFatal(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->fatal()) return e->fatal();
  return nullptr;
}

const APIError* asAPI(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->api()) return e->api();
  return nullptr;
}

std::error_code asSystem(const Error& err) {
  for (const Error* e = &err; e; e = e->cause())
    if (e->code()) return e->code();
  return {};
}

}  // namespace zentu
