/*
 * Checks HeadFields, which turns an HTTP request or response head into header fields in arrival
 * order and original case. Values are trimmed, folded continuation lines are joined with single
 * spaces, and bare LF line ends are accepted. Parsing stops at the blank line, and a head with
 * only a start line yields no fields.
 */
#include "client/core/capture.h"

#include <gtest/gtest.h>

namespace zentu::client {
namespace {

TEST(HeadFields, SplitsAHeadAsItCame) {
  struct Case {
    const char* head;
    HeaderList want;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nX-A:1\r\nx-a:  2 \t\r\n\r\n", {{"Host", "a"}, {"X-A", "1"}, {"x-a", "2"}}},
      {"HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nEmpty:\r\n\r\n",
       {{"X-Long", "one two three"}, {"Empty", ""}}},
      {"HTTP/1.0 204 No Content\nA: b\n\nbody: not a field\r\n", {{"A", "b"}}},
      {"GET / HTTP/1.1\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HeadFields(c.head), c.want) << c.head;
}

}  // namespace
}  // namespace zentu::client
