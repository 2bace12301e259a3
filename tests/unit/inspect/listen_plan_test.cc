/*
 * Checks PlanListen, which turns a listen setting into a host plus the ports to try, or into an
 * error that quotes the refused value.
 */
#include <gtest/gtest.h>

#include "inspect/inspector.h"

namespace zentu::inspect {
namespace {

TEST(PlanListen, DefaultTriesTenPortsAndOffDisables) {
  auto def = PlanListen("");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->host, "127.0.0.1");
  ASSERT_EQ(def->ports.size(), 10u);
  EXPECT_EQ(def->ports.front(), 4040);
  EXPECT_EQ(def->ports.back(), 4049);
  auto off = PlanListen("off");
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->off);
}

TEST(PlanListen, AcceptsOnlyLoopback) {
  struct Case {
    const char* value;
    const char* host;  // null: refused
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", "127.0.0.1", 5000}, {"localhost:5001", "127.0.0.1", 5001}, {"[::1]:5002", "::1", 5002},
      {"127.0.0.2:0", "127.0.0.2", 0},       {":5003", "127.0.0.1", 5003},          {"0.0.0.0:4040", nullptr, 0},
      {"10.0.0.1:4040", nullptr, 0},          {"example.com:4040", nullptr, 0},     {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:99999", nullptr, 0},        {"127.0.0.1:40x", nullptr, 0},        {"[::]:4040", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto plan = PlanListen(c.value);
    if (!c.host) {
      ASSERT_FALSE(plan) << c.value;
      EXPECT_NE(plan.error().text().find(c.value), std::string::npos) << plan.error().text();
      continue;
    }
    ASSERT_TRUE(plan) << c.value << ": " << plan.error().text();
    EXPECT_EQ(plan->host, c.host) << c.value;
    // An explicit port gives exactly one port to try, unlike the default's ten.
    EXPECT_EQ(plan->ports, std::vector<uint16_t>{c.port}) << c.value;
  }
}

}  // namespace
}  // namespace zentu::inspect
