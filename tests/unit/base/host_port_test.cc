/*
 * Table test of LookupPort. Numeric text, including a plus or minus sign and leading zeros, must
 * fall within 0..65535, service names such as "http" are looked up, and each failure is checked by
 * its exact message.
 */
#include "base/host_port.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(LookupPort, NumbersAndServiceNames) {
  struct {
    const char* in;
    int want;  // -1: an error with the text below
    const char* error;
  } cases[] = {
      {"80", 80, ""},
      {"+443", 443, ""},
      {"00022", 22, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"65535", 65535, ""},
      {"http", 80, ""},
      {"65536", -1, "address 65536: invalid port"},
      {"-1", -1, "address -1: invalid port"},
      {"99999999999999999999999", -1, "address 99999999999999999999999: invalid port"},
      {"", -1, "address : invalid port"},
      {"3000abc", -1, "lookup tcp/3000abc: unknown port"},
      {"+", -1, "lookup tcp/+: unknown port"},
  };
  for (const auto& c : cases) {
    auto got = LookupPort(c.in);
    // Text that parses as a number but lies out of range gives "invalid port". Text that is not
    // wholly numeric, such as "3000abc" or a lone "+", falls through to service lookup and gives
    // "unknown port".
    if (c.want < 0) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace zentu
