// Masking of sensitive query parameters (tokens, passwords, codes) in request paths before
// the forwarder logs or displays them, or the tunnel server writes its access log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentu::logx {

// For a text with a '?', parses the query after it, replaces every value of a parameter whose
// name matches one of `keys` (ignoring case) by "***", and writes the query again in canonical
// form: names sorted, values percent-encoded, spaces as '+'. A query that does not parse gives
// the path followed by "?[unparsable]". A text without '?' is returned as it is.
std::string MaskQuery(std::string_view pathAndQuery, const std::vector<std::string>& keys);

// The parameter names masked when nothing else is configured (the client's log, the tunnel
// server's access log).
extern const std::vector<std::string> kDefaultMaskQueryKeys;

}  // namespace zentu::logx
