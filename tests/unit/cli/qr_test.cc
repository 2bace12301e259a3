// The text QR code of login --qr: size, quiet border, half blocks, and the finder pattern.
#include "cmd/zentu/qr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/format.h"

namespace zentu::cli {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(QR, TwentyOneModulesGiveTwelveLinesOfTwentySevenCells) {
  auto ls = lines(QRText("zentu"));  // short enough for the smallest symbol (21 modules)
  ASSERT_EQ(ls.size(), 13u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(CodePoints(ls[i]), 27u) << i;
  EXPECT_EQ(ls[12], "");
  // Cells after the light border column, four spaces in.
  auto cells = [&](size_t line, const std::string& want) { return ls[line].substr(5, want.size()) == want; };
  // Border row above the finder pattern's top row; then rows 1 and 2 (ring edge, light
  // inside, dark core); at the bottom left, the other finder's last two rows.
  EXPECT_TRUE(cells(0, "▄▄▄▄▄▄▄")) << ls[0];
  EXPECT_TRUE(cells(1, "█ ▄▄▄ █")) << ls[1];
  EXPECT_TRUE(cells(10, "█▄▄▄▄▄█")) << ls[10];
  EXPECT_EQ(ls[11], std::string(27, ' '));  // the row below the symbol is border only
}

}  // namespace
}  // namespace zentu::cli
