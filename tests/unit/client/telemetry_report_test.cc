// The reporter's flush (batches per server uid, put-back of a failed batch within the limit),
// its task, and the wire form of a batch.
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "client/cloud/telemetry_send.h"
#include "client/core/telemetry.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;

ConnEvent ev(const std::string& name, const std::string& uid) {
  ConnEvent e;
  e.Event = name;
  e.ServerUID = uid;
  return e;
}

std::vector<std::string> names(const std::vector<ConnEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.Event);
  return out;
}

struct Sent {
  std::string remote, uid;
  std::vector<std::string> events;
};

// Flush groups buffered events by server uid in first-seen order and sends one batch per uid with
// the telemetry's Remote, the empty uid included. A failed batch goes back ahead of events added
// while it was being sent. Successful batches leave the buffer.
TEST(TelemetryFlush, OneBatchPerServerInOrderAndFailedBatchesGoBackInFront) {
  Telemetry t;
  t.Level = "standard";
  t.Remote = "a,b";
  std::vector<Sent> sent;
  t.Send = [&](const net::Context&, const std::string& remote, const std::string& uid,
               const std::vector<ConnEvent>& events) -> Status {
    sent.push_back({remote, uid, names(events)});
    // Only the down batch fails, and it adds an event during the send to show where the put-back
    // lands.
    if (uid != "down") return {};
    t.Add(ev("arrived.meanwhile", "up"));
    return Error("503");
  };
  // The uid comes from the first letter: u maps to up, d to down, and n to the empty uid.
  for (auto* e : {"u1", "d1", "u2", "d2", "n1"}) t.Add(ev(e, e[0] == 'u' ? "up" : e[0] == 'd' ? "down" : ""));
  t.flush(net::Context{});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].uid, "up");
  EXPECT_EQ(sent[0].events, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(sent[0].remote, "a,b");
  EXPECT_EQ(sent[1].uid, "down");
  EXPECT_EQ(sent[1].events, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(sent[2].uid, "");
  EXPECT_EQ(names(t.Take()), (std::vector<std::string>{"d1", "d2", "arrived.meanwhile"}));

  // A put-back never grows the buffer past its limit: the oldest events go.
  sent.clear();
  // With the buffer just drained, kMaxEvents events e0… fail as one down batch; the send adds one
  // more, so the put-back would hold kMaxEvents+1 and e0 is dropped.
  for (size_t i = 0; i < Telemetry::kMaxEvents; ++i) t.Add(ev("e" + std::to_string(i), "down"));
  t.flush(net::Context{});
  auto left = t.Take();
  ASSERT_EQ(left.size(), Telemetry::kMaxEvents);
  EXPECT_EQ(left.front().Event, "e1");
  EXPECT_EQ(left.back().Event, "arrived.meanwhile");
}

// With stop already cancelled, Run at level off sends nothing. At standard it still does one final
// flush of the buffered event, with a deadline and no cancel pointer so the stop cannot abort it.
TEST(TelemetryFlush, RunSendsOnceMoreAfterTheStopAndNothingWhenOff) {
  int sends = 0;
  Telemetry t;
  t.Send = [&](const net::Context& ctx, const std::string&, const std::string&, const std::vector<ConnEvent>&) -> Status {
    ++sends;
    EXPECT_TRUE(ctx.deadline.has_value());  // the final flush has its own time limit
    EXPECT_EQ(ctx.cancel, nullptr);
    return {};
  };
  CancelSignal stop;
  stop.Cancel();
  t.Level = "off";
  t.Run(stop, 10ms);
  t.Level = "standard";
  t.Add(ev("session.closed", "x"));
  // The 1 h interval shows Run returns without waiting for a tick once stop is set.
  t.Run(stop, 1h);
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(t.Take().empty());
}

// Keys appear in a fixed order and empty fields are left out. The per-event Remote is not sent.
// The timestamp drops trailing zeros of the fraction (.120 becomes .12) and has no fraction when
// whole.
TEST(TelemetryWire, KeyOrderAndOmissions) {
  ConnEvent full = ev("session.closed", "uid-1");
  full.TS = *ParseRFC3339("2026-03-04T05:06:07.120Z");
  full.ErrorCode = "kicked";
  full.RTTMS = 12;
  full.DurMS = 3400;
  full.Tunnel = "web";
  full.Remote = "not-sent";
  ConnEvent bare = ev("connect.start", "uid-1");
  bare.TS = *ParseRFC3339("2026-03-04T05:06:08Z");
  EXPECT_EQ(BatchJSON("a,b", "uid-1", {full, bare}),
            R"({"events":[{"ts":"2026-03-04T05:06:07.12Z","event":"session.closed","error_code":"kicked","rtt_ms":12,)"
            R"("dur_ms":3400,"tunnel":"web"},{"ts":"2026-03-04T05:06:08Z","event":"connect.start"}],)"
            R"("remote":"a,b","server_uid":"uid-1"})");
  // An empty batch still writes an empty events array and an empty server_uid.
  EXPECT_EQ(BatchJSON("x", "", {}), R"({"events":[],"remote":"x","server_uid":""})");
}

}  // namespace
}  // namespace zentu::client
