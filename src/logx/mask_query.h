// Masking of sensitive query parameters (tokens, passwords, codes) in request paths before
// the forwarder logs or displays them.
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

}  // namespace zentu::logx
