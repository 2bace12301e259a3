/*
 * Tests MaskQuery against a table of path-and-query inputs. The expected outputs show the query
 * parsed and its keys sorted, every value of a listed key collapsed into one "***" written as
 * %2A%2A%2A, and any query that cannot be parsed replaced by "[unparsable]". A second test shows
 * that key matching ignores case.
 */
#include "logx/mask_query.h"

#include <gtest/gtest.h>

namespace zentu::logx {
namespace {

const std::vector<std::string> kDefaultKeys = {"token",   "key",  "password", "secret",
                                               "access_token", "code", "api_key",  "apikey"};

// Each case pairs an input, a key list and the expected output. An empty key list still re-encodes
// the query: in the "k&&=v" case the bare "k" becomes "k=", and the empty pair between the
// ampersands is dropped.
TEST(MaskQuery, Cases) {
  struct {
    const char* in;
    std::vector<std::string> keys;
    const char* want;
  } cases[] = {
      {"/a", kDefaultKeys, "/a"},
      {"/a?b=1", {}, "/a?b=1"},
      {"/a?q=%zz", kDefaultKeys, "/a?[unparsable]"},
      {"/a?q=%4", kDefaultKeys, "/a?[unparsable]"},
      {"/a?x=1;y=2", kDefaultKeys, "/a?[unparsable]"},
      {"/a?API_KEY=1&api_key=2", {"api_key"}, "/a?API_KEY=%2A%2A%2A&api_key=%2A%2A%2A"},
      {"/login?user=bob&Token=abc&x=1", kDefaultKeys, "/login?Token=%2A%2A%2A&user=bob&x=1"},
      // Every value of a masked key collapses into one.
      {"/a?code=1&code=2&b=", kDefaultKeys, "/a?b=&code=%2A%2A%2A"},
      // Re-encoded even when nothing is masked: sorted, '+' for spaces, values kept in order.
      {"/s?q=a+b%20c&a=2&a=1", kDefaultKeys, "/s?a=2&a=1&q=a+b+c"},
      {"/s?k&&=v&%41=%2f", {}, "/s?=v&A=%2F&k="},
      {"/s?u=%C3%A9~-._!*", {}, "/s?u=%C3%A9~-._%21%2A"},
      {"/a?", kDefaultKeys, "/a?"},
      {"/a?b=1?c=2", {}, "/a?b=1%3Fc%3D2"},
  };
  // The input is streamed into the failure message so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(MaskQuery(c.in, c.keys), c.want) << c.in;
}

TEST(MaskQuery, KeysMatchIgnoringCase) {
  EXPECT_EQ(MaskQuery("/a?Secret=s&PassWord=p", {"SECRET", "password"}), "/a?PassWord=%2A%2A%2A&Secret=%2A%2A%2A");
  EXPECT_EQ(MaskQuery("/a?%C3%89T%C3%89=1", {"été"}), "/a?%C3%89T%C3%89=%2A%2A%2A");
}

}  // namespace
}  // namespace zentu::logx
