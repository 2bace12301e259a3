/*
 * Tests for the hub, which gathers the client's shared state in one place. Forwarders add
 * requests, which feed running totals, a ring of recent entries and a per-minute count, and are
 * also pushed to bounded subscriber queues. Other parts set the status, node, RTT, tunnel lists
 * and open-connection count. TakeSnapshot reads all of it back as one value. WatchChanges gives a
 * feed that wakes on state changes but not on requests, and several tests call the hub from many
 * threads at once to check that these calls can interleave.
 */
#include "client/core/hub.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

namespace zentu::client {
namespace {

using namespace std::chrono_literals;

// Fixed sizes: In 10 and Bytes 100, so n requests add 10n to In and 100n to Out.
Request At(Clock::time_point t, std::string path = "/") {
  Request r;
  r.Time = t;
  r.Path = std::move(path);
  r.In = 10;
  r.Bytes = 100;
  return r;
}

// After 25 adds, the ring holds only the newest 20, newest first (/24 down to /5), while the
// totals count all 25: 250 in and 2500 out.
TEST(Hub, RingKeepsNewestTwentyAndClearEmptiesIt) {
  auto hub = NewHub("home", "127.0.0.1:7000", "/tmp/x.log");
  auto now = Clock::now();
  for (int i = 0; i < 25; ++i) hub->AddRequest(At(now, "/" + std::to_string(i)));
  Snapshot s = hub->TakeSnapshot();
  ASSERT_EQ(s.Recent.size(), 20u);
  EXPECT_EQ(s.Recent.front().Path, "/24");
  EXPECT_EQ(s.Recent.back().Path, "/5");
  EXPECT_EQ(s.Total, 25);
  EXPECT_EQ(s.In, 250);
  EXPECT_EQ(s.Out, 2500);

  // Clear empties the ring but keeps the totals: Total goes on from 25 to 28 after three more
  // adds.
  hub->Clear();
  EXPECT_TRUE(hub->TakeSnapshot().Recent.empty());
  for (int i = 0; i < 3; ++i) hub->AddRequest(At(now, "/n" + std::to_string(i)));
  s = hub->TakeSnapshot();
  ASSERT_EQ(s.Recent.size(), 3u);
  EXPECT_EQ(s.Recent.front().Path, "/n2");
  EXPECT_EQ(s.Total, 28);
}

// Sizes a visitor declares can be anything: the totals stop at the largest value, never wrap.
TEST(Hub, TotalsSaturateInsteadOfOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  auto hub = NewHub("home", "127.0.0.1:7000", "");
  Request r = At(Clock::now());
  r.In = 4803839602528529070;  // a declared Content-Length; two of them pass 2^63
  r.Bytes = kMax - 5;
  // Bytes of kMax-5 added twice overflows too; both totals must clamp at kMax, and a later add of
  // 1 stays there while Total still counts to 3.
  hub->AddRequest(r);
  hub->AddRequest(r);
  Snapshot s = hub->TakeSnapshot();
  EXPECT_EQ(s.In, kMax);
  EXPECT_EQ(s.Out, kMax);
  r.In = r.Bytes = 1;
  hub->AddRequest(r);
  s = hub->TakeSnapshot();
  EXPECT_EQ(s.In, kMax);
  EXPECT_EQ(s.Out, kMax);
  EXPECT_EQ(s.Total, 3);
}

// The clock is pinned 700ms past a whole second; the three requests 59s old count for the minute,
// and the two 61s old do not.
TEST(Hub, PerMinuteCountsWholeSeconds) {
  auto hub = NewHub("", "", "");
  auto now = Clock::time_point(std::chrono::seconds(1'800'000'000)) + 700ms;
  hub->SetNowForTest([now] { return now; });
  for (int i = 0; i < 3; ++i) hub->AddRequest(At(now - 59s));
  for (int i = 0; i < 2; ++i) hub->AddRequest(At(now - 61s));
  EXPECT_EQ(hub->TakeSnapshot().PerMin, 3);
}

// A queue of capacity 1 takes the first request; the other three are counted as Dropped instead of
// blocking AddRequest, and the queue then yields exactly one item.
TEST(Hub, FullSubscriberCountsDroppedWithoutBlocking) {
  auto hub = NewHub("", "", "");
  auto q = hub->Subscribe(1);
  for (int i = 0; i < 4; ++i) hub->AddRequest(At(Clock::now()));
  EXPECT_EQ(hub->TakeSnapshot().Dropped, 3);
  EXPECT_TRUE(q->Pop(0ms).has_value());
  EXPECT_FALSE(q->Pop(0ms).has_value());
}

TEST(Hub, StatusNodeAndActive) {
  auto hub = NewHub("r", "s", "");
  EXPECT_EQ(hub->TakeSnapshot().Status, "connecting");
  // A status with an error and then "online" with an empty error leaves LastError empty. "stopped"
  // after an error keeps that error, as the check below shows.
  hub->SetStatus("reconnecting", "tcp: refused");
  hub->SetStatus("online", "");
  Snapshot s = hub->TakeSnapshot();
  EXPECT_EQ(s.LastError, "");
  EXPECT_NE(s.Since, Clock::time_point());
  hub->SetStatus("reconnecting", "EOF");
  hub->SetStatus("stopped", "");
  EXPECT_EQ(hub->TakeSnapshot().LastError, "EOF");

  hub->SetRTT(5ms);
  // A zero RTT passed to SetNode leaves the measured 5ms in place; a nonzero one (7ms) replaces
  // it.
  hub->SetNode("sg1", "ap", 0ns);
  s = hub->TakeSnapshot();
  EXPECT_EQ(s.RTT, 5ms);
  EXPECT_EQ(s.Node, "sg1");
  hub->SetNode("sg2", "ap", 7ms);
  EXPECT_EQ(hub->TakeSnapshot().RTT, 7ms);

  hub->ConnOpen();
  hub->ConnOpen();
  hub->ConnClose();
  EXPECT_EQ(hub->TakeSnapshot().Active, 1);
}

// Two remotes' engines share the run's hub: one engine's list never hides the other's.
TEST(Hub, TunnelsOfSeveralRemotes) {
  // SetTunnelsOf replaces only the named remote's list, so the snapshot keeps the other remote's
  // tunnels, and an empty list removes just that remote's entries.
  auto hub = NewHub("a,b", "", "");
  auto names = [&] {
    std::string out;
    for (const auto& t : hub->TakeSnapshot().Tunnels) out += t.Name + " ";
    return out;
  };
  hub->SetTunnelsOf("b", {{"web", "http", "127.0.0.1:3000", "https://web.b"}});
  hub->SetTunnelsOf("a", {{"api", "http", "127.0.0.1:4000", "https://api.a"}, {"db", "tcp", "127.0.0.1:5432", "tcp://a:1"}});
  EXPECT_EQ(names(), "api db web ");
  hub->SetTunnelsOf("a", {{"db", "tcp", "127.0.0.1:5432", "tcp://a:1"}});  // api closed by the server
  EXPECT_EQ(names(), "db web ");
  hub->SetTunnelsOf("b", {});
  EXPECT_EQ(names(), "db ");
}

// Four threads each run 500 open/add/close rounds while the main thread takes snapshots. Total
// must reach 2000 with Active back at 0. Every request either sits in the 1024-slot queue or is
// counted as Dropped, so the two add up to 2000.
TEST(Hub, ConcurrentWritersAndReader) {
  auto hub = NewHub("", "", "");
  auto q = hub->Subscribe(1024);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        hub->ConnOpen();
        hub->AddRequest(At(Clock::now()));
        hub->ConnClose();
      }
    });
  for (int i = 0; i < 100; ++i) (void)hub->TakeSnapshot();
  for (auto& w : writers) w.join();
  Snapshot s = hub->TakeSnapshot();
  EXPECT_EQ(s.Total, 2000);
  EXPECT_EQ(s.Active, 0);
  EXPECT_EQ(static_cast<int64_t>(q->size()) + s.Dropped, 2000);
}

// A new feed reports one change at once. AddRequest does not signal it, and SetStatus and
// SetTunnels made before the next Take merge into a single true.
TEST(Hub, ChangeFeedWakesOnStateChangesAndMergesThem) {
  auto hub = NewHub("", "", "");
  auto feed = hub->WatchChanges();
  EXPECT_TRUE(feed->Take()) << "a new watcher starts from the state as it is";
  EXPECT_FALSE(feed->Take());
  hub->AddRequest(At(Clock::now()));
  EXPECT_FALSE(feed->Take()) << "requests go to subscribers, not to watchers";
  hub->SetStatus("online", "");
  hub->SetTunnels({{"web", "http", "localhost:3000", "https://a.example"}});
  EXPECT_TRUE(feed->Take());
  EXPECT_FALSE(feed->Take()) << "two changes while nobody read are one";

  // A reader waiting on another thread wakes for a change, and for good once the feed closes.
  std::promise<bool> first;
  bool afterClose = true;
  // The first Wait returns true when SetInspect changes state. After Close, the second Wait
  // returns false at once instead of blocking for the hour.
  std::thread reader([&] {
    first.set_value(feed->Wait(1h));
    afterClose = feed->Wait(1h);
  });
  hub->SetInspect("http://127.0.0.1:4040");
  EXPECT_TRUE(first.get_future().get());
  feed->Close();
  reader.join();
  EXPECT_FALSE(afterClose);
}

}  // namespace
}  // namespace zentu::client
