// safeHeaders: the request headers kept with a recorded request for the displays: at most
// 30 entries, secrets masked, long values cut. Filled by the HTTP forwarder.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <string>
#include <string_view>

#include "client/core/hub.h"

namespace zentu::client {

inline constexpr size_t kMaxSafeHeaders = 30;
inline constexpr size_t kMaxSafeHeaderValue = 200;
inline constexpr std::string_view kMasked = "[đã che]";

// Go's canonical form of a header name: "content-type" -> "Content-Type". A name with a
// byte that may not appear in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// "Host" = host, then the other headers in the order they came (the values of a repeated
// name joined with ", "), until 30 entries.
HeaderMap safeHeaders(const boost::beast::http::fields& fields, std::string_view host);

// The longest prefix of s of at most max bytes that does not split a UTF-8 sequence.
std::string_view CutBytes(std::string_view s, size_t max);

}  // namespace zentu::client
