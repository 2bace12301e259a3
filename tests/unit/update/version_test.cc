/*
 * Tests version parsing and ordering. parse trims whitespace, accepts one leading "v", needs
 * exactly three numeric parts that fit in int64 and treats everything after the first "-" or "+"
 * as the tag. CompareVersions compares numbers first, puts a tagless version above a tagged one,
 * orders tags as text and reports the first version that does not parse.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace zentu::update {
namespace {

TEST(Version, Parse) {
  struct Case {
    const char* in;
    int64_t major, minor, patch;
    const char* tag;
  } good[] = {
      {"1.2.3", 1, 2, 3, ""},
      {" v1.2.3\n", 1, 2, 3, ""},
      {"01.002.0003", 1, 2, 3, ""},
      {"1.2.3-rc.1", 1, 2, 3, "rc.1"},
      {"1.2.3+build5", 1, 2, 3, "build5"},
      {"1.2.3-rc+meta-x", 1, 2, 3, "rc+meta-x"},  // the first separator starts the tag
      {"9223372036854775807.0.0", INT64_MAX, 0, 0, ""},
  };
  // Leading zeros are accepted: "01.002.0003" gives 1, 2, 3.
  for (const auto& c : good) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().text();
    EXPECT_EQ(v->major, c.major) << c.in;
    EXPECT_EQ(v->minor, c.minor) << c.in;
    EXPECT_EQ(v->patch, c.patch) << c.in;
    EXPECT_EQ(v->tag, c.tag) << c.in;
  }
  struct Bad {
    const char* in;
    const char* err;
  } bad[] = {
      {"1.2", "phiên bản không hợp lệ: \"1.2\""},
      {"1.2.3.4", "phiên bản không hợp lệ: \"1.2.3.4\""},
      {"v1.2.3.4-rc", "phiên bản không hợp lệ: \"1.2.3.4\""},
      {"1..3", "phiên bản không hợp lệ: \"1..3\""},
      {"1.2.x", "phiên bản không hợp lệ: \"1.2.x\""},
      {"1.2. 3", "phiên bản không hợp lệ: \"1.2. 3\""},
      {"", "phiên bản không hợp lệ: \"\""},
      {"vv1.2.3", "phiên bản không hợp lệ: \"v1.2.3\""},
      {"9223372036854775808.0.0", "phiên bản không hợp lệ: \"9223372036854775808.0.0\""},
  };
  // Error texts are compared whole here, not as prefixes.
  for (const auto& c : bad) {
    auto v = parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().text(), c.err);
  }
}

// want is -1, 0 or 1 for a older than, equal to or newer than b.
TEST(Version, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3-rc1", "1.2.3-rc1", 0},
      {"1.2.4", "1.2.3", 1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},
      {"1.2.3", "1.2.3-rc1", 1},        // a release is newer than its pre-release
      {"1.2.3+build5", "1.2.3", -1},     // build tags count like pre-release tags
      {"1.2.3-rc.10", "1.2.3-rc.9", -1}, // tags compare as text
      {"1.2.3-b", "1.2.3-a", 1},
  };
  // "rc.10" is below "rc.9" because the character '1' sorts before '9'.
  for (const auto& c : cases) {
    auto r = CompareVersions(c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.a << " " << c.b;
    EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
  }
  // The first invalid version is reported.
  auto r = CompareVersions("1.2", "x");
  // "1.2" is reported although "x" is also invalid, because a is checked first.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "phiên bản không hợp lệ: \"1.2\"");
  r = CompareVersions("1.2.3", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "phiên bản không hợp lệ: \"x\"");
}

}  // namespace
}  // namespace zentu::update
