// A QR code of a link drawn with text characters (two module rows per line, half blocks), so
// that `login --qr` can be scanned from the terminal with a phone.
#pragma once

#include <string>

namespace zentu::cli {

// The lines of the code of `text` at error-correction level L with a one-module quiet border,
// each prefixed by four spaces, then an empty line; "" when the text cannot be encoded.
std::string QRText(const std::string& text);

}  // namespace zentu::cli
