/*
 * Encodes text as a QR symbol with libqrencode and draws it with half-block characters, pairing
 * two module rows in each output line.
 */
#include "cmd/zentu/qr.h"

#include <qrencode.h>

#include <memory>

namespace zentu::cli {

std::string QRText(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L),
                                                       &QRcode_free);
  // The result is empty when the library cannot encode the text, for example when the text is too
  // long for any symbol version.
  if (!code) return "";
  const int n = code->width;
  // Outside the symbol counts as light: that is the quiet border.
  auto dark = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && (code->data[y * n + x] & 1); };
  std::string out;
  // The rows start at -1 and go two at a time. For a width of 21, y runs -1, 1, …, 21, which gives
  // 12 lines over rows -1 to 22, each n+2 characters wide.
  for (int y = -1; y < n + 1; y += 2) {
    out += "    ";
    for (int x = -1; x <= n; ++x) {
      bool top = dark(x, y), bottom = dark(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += "\n";
  }
  return out + "\n";
}

}  // namespace zentu::cli
