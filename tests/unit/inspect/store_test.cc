/*
 * Checks Store and entryJSON. Store keeps exchanges with ids counted from 1, and entryJSON renders
 * one entry. The store tests cover eviction, newest-first listing with a tunnel filter and limit,
 * listeners, and per-tunnel open connection counts.
 */
#include "inspect/store.h"

#include <gtest/gtest.h>

#include "inspect/entry_json.h"

namespace zentu::inspect {
namespace {

std::shared_ptr<client::Exchange> exchange(const std::string& tunnel, const std::string& uri) {
  auto e = std::make_shared<client::Exchange>();
  e->Tunnel = tunnel;
  e->URI = uri;
  return e;
}

TEST(Store, KeepsTheNewestAndListsThemNewestFirst) {
  // Only the three newest of five adds survive, so /1 and /2 are evicted and ids 3 to 5 remain.
  Store s(1024, 3);
  for (int i = 1; i <= 5; ++i) s.Add(exchange(i % 2 ? "odd" : "even", "/" + std::to_string(i)));
  auto all = s.List("", 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->URI, "/5");
  EXPECT_EQ(all[2]->URI, "/3");
  EXPECT_EQ(s.Find("1"), nullptr) << "evicted";
  EXPECT_EQ(s.Find("4")->URI, "/4");
  // With the odd filter and a limit of 1, only /5, the newer of /3 and /5, comes back.
  auto odd = s.List("odd", 1);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]->URI, "/5");

  s.Clear();
  EXPECT_TRUE(s.List("", 0).empty());
  EXPECT_EQ(s.Insert(exchange("odd", "/6"))->ID, "6") << "ids are never reused";
}

TEST(Store, TellsListenersAndCountsOpenConnections) {
  Store s(1024, 10);
  std::vector<std::string> heard;
  s.OnAdd([&](const std::shared_ptr<const Entry>& e) { heard.push_back(e->ID); });
  s.Add(exchange("a", "/"));
  s.ConnOpen("a");
  s.ConnOpen("a");
  s.ConnClose("a");
  EXPECT_EQ(heard, std::vector<std::string>{"1"});
  EXPECT_EQ(s.OpenConns().at("a"), 1);
}

TEST(EntryJSON, GroupsHeadersMasksSecretsAndEncodesBodies) {
  Entry e;
  e.ID = "7";
  e.Method = "POST";
  e.ReqHead = "POST / HTTP/1.1\r\nCookie: sid=1\r\nX-A: 1\r\nauthorization: Bearer t\r\nX-A: 2\r\n\r\n";
  e.ReqBody.Kept = "ab";
  e.ReqBody.Size = 5;
  e.Status = 200;
  e.ResHead = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n";

  auto j = entryJSON(e, {});
  // Repeated headers become arrays in first-seen order. Cookie, authorization and Set-Cookie
  // values are masked whatever the case of the name.
  EXPECT_EQ(j["request"]["headers"].dump(), R"({"Cookie":["***"],"X-A":["1","2"],"authorization":["***"]})");
  EXPECT_EQ(j["response"]["headers"]["Set-Cookie"].dump(), R"(["***","***"])");
  // The kept body ab encodes to YWI=. body_size 5 exceeds the two kept bytes, so the request is
  // marked truncated.
  EXPECT_EQ(j["request"]["body"], "YWI=");
  EXPECT_EQ(j["request"]["body_size"], 5);
  EXPECT_EQ(j["request"]["truncated"], true);
  EXPECT_EQ(j["response"]["truncated"], false);
  EXPECT_FALSE(j.contains("replay_of"));

  JSONOptions shown;
  shown.reveal = true;
  shown.bodies = false;
  e.ReplayOf = "3";
  auto r = entryJSON(e, shown);
  EXPECT_EQ(r["request"]["headers"]["Cookie"][0], "sid=1");
  EXPECT_FALSE(r["request"].contains("body"));
  EXPECT_EQ(r["replay_of"], "3");
}

}  // namespace
}  // namespace zentu::inspect
