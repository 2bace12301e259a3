#include "term/keys.h"

#include <gtest/gtest.h>

namespace zentu::term {
namespace {

TEST(Keys, NamesFromInput) {
  struct {
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"q", {"q"}},
      {"\x03", {"ctrl+c"}},
      {"\r", {"enter"}},
      {"\t\x7f\x01", {"tab", "backspace", "ctrl+a"}},
      {"\x1b", {"esc"}},
      {"\x1bq", {"alt+q"}},
      {"\x1b\x03", {"alt+ctrl+c"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB", {"up", "down"}},
      {"kj", {"k", "j"}},
      {"\x1b[1;3A\x1b[1;5B\x1b[1;2C", {"alt+up", "ctrl+down", "shift+right"}},
      {"\x1b[5~\x1b[6~\x1b[3~\x1b[H\x1b[F\x1b[Z", {"pgup", "pgdown", "delete", "home", "end", "shift+tab"}},
      {"\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {" ", {" "}},
      {"é世", {"é", "世"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b[200~x", {"x"}},            // an unknown sequence is skipped
      {"\x1b[1;2;3;4Aq", {"q"}},        // too many parameters: not a key we name
      {"\x1b[", {"alt+["}},
      {"\x1b[12", {}},                  // cut short: dropped
      {"\xff", {"\xef\xbf\xbd"}},       // an invalid byte is the replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeKeys(c.input), c.want) << testing::PrintToString(c.input);
}

}  // namespace
}  // namespace zentu::term
