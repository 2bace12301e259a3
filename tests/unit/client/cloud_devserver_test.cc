// The cloud API client against the dev server's fake control plane: the device sign-in and
// its outcomes, refresh-token rotation with reuse refused, revocation, the account, the node
// list and tickets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "build_config.h"
#include "client/cloud/cloud.h"
#include "client/cloud/cloud_session.h"
#include "client/tunnel/resolver.h"
#include "server.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The dev server with its control plane on, run on a thread of its own.
struct FakeCloud {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<devserver::Server> srv;
  std::thread thread;

  explicit FakeCloud(devserver::CloudOptions cloud = {}) {
    devserver::Options o;
    o.ControlAddr = o.HTTPAddr = o.CloudAddr = "127.0.0.1:0";
    o.TLSAddr = o.AdminAddr = "off";
    o.StateDir = ::testing::TempDir() + "fake_cloud_state";
    o.Tokens = {"test-token"};
    o.Cloud = std::move(cloud);
    auto started = devserver::Server::Start(io.get_executor(), o);
    if (!started) throw std::runtime_error(started.error().text());
    srv = *started;
    thread = std::thread([this] { io.run(); });
  }
  ~FakeCloud() {
    boost::asio::post(io, [this] { srv->Stop(); });
    work.reset();
    io.stop();
    thread.join();
  }
  std::string api() const { return "http://" + srv->Addr().Cloud; }
};

net::Context ctx10() { return net::Context::WithTimeout(10s); }
Status noWait(const net::Context&, std::chrono::milliseconds) { return {}; }

Result<TokenSet> signIn(const Cloud& c) {
  auto start = c.DeviceCode(ctx10(), "box");
  if (!start) return start.error();
  return c.PollToken(ctx10(), *start, "1.0.0", noWait);
}

TEST(FakeCloud, SignInRotateRevoke) {
  FakeCloud fc;
  Cloud c = NewCloud(fc.api());
  auto start = c.DeviceCode(ctx10(), "box");
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(start->VerificationURI, fc.api() + "/device");
  EXPECT_EQ(start->VerificationURIComplete, fc.api() + "/device?code=" + start->UserCode);
  EXPECT_EQ(start->Interval, 1);

  auto tok = c.PollToken(ctx10(), *start, "1.0.0", noWait);
  ASSERT_TRUE(tok) << tok.error().text();
  EXPECT_EQ(tok->User.Email, "dev@zentu.localhost");

  auto me = c.GetMe(ctx10(), tok->AccessToken);
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->Plan, "free");

  auto nodes = c.Nodes(ctx10(), tok->AccessToken);
  ASSERT_TRUE(nodes) << nodes.error().text();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].ControlAddr, fc.srv->Addr().Control);

  auto ticket = c.Ticket(ctx10(), tok->AccessToken, "dev");
  ASSERT_TRUE(ticket) << ticket.error().text();
  EXPECT_THAT(ticket->Ticket, StartsWith("tk_"));
  EXPECT_EQ(ticket->Node.ControlAddr, fc.srv->Addr().Control);
  auto noNode = c.Ticket(ctx10(), tok->AccessToken, "elsewhere");
  ASSERT_FALSE(noNode);
  EXPECT_EQ(asAPI(noNode.error())->Code, "no_node");

  // Every refresh rotates; the old refresh token is refused from then on.
  auto next = c.Refresh(ctx10(), tok->RefreshToken);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_NE(next->RefreshToken, tok->RefreshToken);
  auto reused = c.Refresh(ctx10(), tok->RefreshToken);
  ASSERT_FALSE(reused);
  EXPECT_EQ(asAPI(reused.error())->Code, "invalid_grant");

  // Revoking ends the device: its access tokens and its refresh token stop working.
  ASSERT_TRUE(c.Revoke(ctx10(), next->RefreshToken));
  auto after = c.GetMe(ctx10(), next->AccessToken);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "unauthorized (HTTP 401)");
  EXPECT_FALSE(c.Refresh(ctx10(), next->RefreshToken));

  EXPECT_EQ(asAPI(c.GetMe(ctx10(), "").error())->Status, 401);
}

TEST(FakeCloud, SignInOutcomes) {
  struct Case {
    std::string outcome;
    int slowDown;
    std::string want;  // "" : signed in
  };
  const std::vector<Case> cases = {{"approve", 2, ""}, {"deny", 0, kDeviceDenied}, {"expire", 0, kDeviceCodeExpired}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.outcome);
    devserver::CloudOptions o;
    o.DeviceOutcome = tc.outcome;
    o.SlowDown = tc.slowDown;
    FakeCloud fc(o);
    Cloud c = NewCloud(fc.api());
    auto start = c.DeviceCode(ctx10(), "box");
    ASSERT_TRUE(start);
    std::vector<std::chrono::milliseconds> waits;
    auto tok = c.PollToken(ctx10(), *start, "1.0.0", [&](const net::Context&, std::chrono::milliseconds d) -> Status {
      waits.push_back(d);
      return {};
    });
    if (tc.want.empty()) {
      ASSERT_TRUE(tok) << tok.error().text();
      EXPECT_EQ(waits.back(), 11s);  // 1 s asked for, plus 5 s per slow_down
    } else {
      ASSERT_FALSE(tok);
      EXPECT_EQ(tok.error().text(), tc.want);
    }
  }
}

TEST(FakeCloud, TheVerificationPageDecides) {
  devserver::CloudOptions o;
  o.DeviceOutcome = "manual";
  FakeCloud fc(o);
  Cloud c = NewCloud(fc.api());
  for (const std::string action : {"approve", "deny"}) {
    auto start = c.DeviceCode(ctx10(), "box");
    ASSERT_TRUE(start);
    int polls = 0;
    auto tok = c.PollToken(ctx10(), *start, "1.0.0", [&](const net::Context&, std::chrono::milliseconds) -> Status {
      if (++polls == 3) {
        net::Request req;
        req.method = "POST";
        req.url = fc.api() + "/device/" + action;
        req.body = "user_code=" + start->UserCode;
        auto page = net::Client().Do(ctx10(), req);
        if (!page || page->status != 200) return Error("the page did not take the code");
      }
      return {};
    });
    if (action == "approve") ASSERT_TRUE(tok) << tok.error().text();
    else EXPECT_EQ(tok.error().text(), kDeviceDenied);
    EXPECT_EQ(polls, 3);
  }
  net::Request get;
  get.url = fc.api() + "/device?code=<b>";
  auto page = net::Client().Do(ctx10(), get);
  ASSERT_TRUE(page);
  EXPECT_THAT(page->body, HasSubstr("value=\"&lt;b&gt;\""));
}

TEST(FakeCloud, SessionRefreshesOnceAndPersistsEveryRotation) {
  FakeCloud fc;
  Cloud c = NewCloud(fc.api());
  auto tok = signIn(c);
  ASSERT_TRUE(tok) << tok.error().text();

  std::string store = tok->RefreshToken;  // the token store both sessions read from
  auto persist = [&](const std::string& rt) -> Status {
    store = rt;
    return {};
  };
  auto a = NewCloudSession(c, "cloud", store, persist);
  auto b = NewCloudSession(c, "cloud", store, persist);
  a->Reload = b->Reload = [&]() -> Result<std::string> { return store; };

  auto first = a->Access(ctx10());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_NE(store, tok->RefreshToken);
  EXPECT_EQ(a->Email(), "dev@zentu.localhost");
  EXPECT_EQ(*a->Access(ctx10()), *first);  // still fresh: no second refresh

  // b still holds the token a rotated away; it picks up the stored one instead of failing.
  const std::string afterA = store;
  auto second = b->Access(ctx10());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(store, afterA);

  // An access token with 30 seconds or less to live is not used: each call refreshes.
  devserver::CloudOptions shortLived;
  shortLived.AccessTTL = 30;
  FakeCloud brief(shortLived);
  Cloud bc = NewCloud(brief.api());
  auto btok = signIn(bc);
  ASSERT_TRUE(btok);
  auto shortSession = NewCloudSession(bc, "cloud", btok->RefreshToken, nullptr);
  auto one = shortSession->Access(ctx10()), two = shortSession->Access(ctx10());
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);

  // With nothing newer in the store, a refused refresh means the sign-in is over.
  auto stale = NewCloudSession(c, "cloud", tok->RefreshToken, nullptr);
  stale->Reload = nullptr;
  auto refused = stale->Access(ctx10());
  ASSERT_FALSE(refused);
  ASSERT_TRUE(asFatal(refused.error()));
  EXPECT_EQ(asFatal(refused.error())->Code, "login_required");
  EXPECT_EQ(asFatal(refused.error())->Msg,
            "phiên đăng nhập không còn hiệu lực — chạy `zentu login`: refresh token already used");
}

TEST(FakeCloud, ResolveGivesATicketForThePickedNode) {
  FakeCloud fc;
  Cloud c = NewCloud(fc.api());
  auto tok = signIn(c);
  ASSERT_TRUE(tok);
  auto s = NewCloudSession(c, "cloud", tok->RefreshToken, nullptr);
  s->Reload = nullptr;
  std::string told;
  s->OnNode = [&](const std::string& code, const std::string& region, RTT) { told = code + "/" + region; };
  s->OnConnectFail(Error("before any pass"));  // nothing to penalise yet
  Selector& sel = s->NodeSelector("", "", nullptr);
  auto r = s->Resolve(ctx10(), sel);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Server, fc.srv->Addr().Control);
  EXPECT_THAT(r->Token, StartsWith("tk_"));
  EXPECT_EQ(told, "dev/local");

  // A failed pass makes the only node sit out: nothing is left to pick.
  s->OnConnectFail(Error("refused"));
  auto none = s->Resolve(ctx10(), sel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "chưa có node nào khả dụng");

  // A node the server does not know: penalised, with the retry text.
  Selector other;
  other.Fetch = [](const net::Context&) -> Result<std::vector<NodeInfo>> {
    NodeInfo n;
    n.Code = "gone";
    n.ControlAddr = "127.0.0.1:1";
    return std::vector<NodeInfo>{n};
  };
  other.Prober = [](const net::Context&, const std::string&) -> Result<RTT> { return RTT(1000); };
  auto gone = s->Resolve(ctx10(), other);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "node gone chưa sẵn sàng, sẽ thử node khác");
  EXPECT_EQ((*other.Rank(ctx10(), false))[0].Excluded, Exclusion::JustFailed);

  // A bearer token the account refuses: the node list answers 401, which ends the run's attempts.
  auto fresh = NewCloudSession(c, "cloud", std::string(build::kAuthtokenPrefix) + "unknown", nullptr);
  auto fatal = fresh->Resolve(ctx10(), fresh->NodeSelector("", "", nullptr));
  ASSERT_FALSE(fatal);
  ASSERT_TRUE(asFatal(fatal.error()));
  EXPECT_EQ(asFatal(fatal.error())->Code, "login_required");
}

// Runs the engine's resolver on an I/O thread of its own; cancels it after `cancelAfter`.
std::optional<Result<ResolvedServer>> resolveOn(const ResolveFn& resolve, std::chrono::milliseconds cancelAfter) {
  boost::asio::io_context io;
  boost::asio::cancellation_signal stop;
  boost::asio::steady_timer timer(io, cancelAfter);
  timer.async_wait([&](boost::system::error_code ec) {
    if (!ec) stop.emit(boost::asio::cancellation_type::terminal);
  });
  std::optional<Result<ResolvedServer>> got;
  auto task = [&]() -> boost::asio::awaitable<void> {
    got = co_await resolve();
    timer.cancel();
  };
  boost::asio::co_spawn(io, task(), boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::detached));
  io.run();
  return got;
}

TEST(FakeCloud, ResolverWorksOffTheIOThreadAndStopsWithTheEngine) {
  const std::string authtoken = std::string(build::kAuthtokenPrefix) + "resolver";
  devserver::CloudOptions opts;
  opts.Authtokens = {authtoken};
  FakeCloud fc(opts);
  auto s = NewCloudSession(NewCloud(fc.api()), "cloud", authtoken, nullptr);
  auto got = resolveOn(Resolver(s, "", "", nullptr), 30s);
  ASSERT_TRUE(got && *got) << (got ? got->error().text() : "");
  EXPECT_EQ((*got)->Server, fc.srv->Addr().Control);
  EXPECT_THAT((*got)->Token, StartsWith("tk_"));

  // A probe that would hang for a minute: the engine's cancellation ends it at once.
  auto hung = NewCloudSession(NewCloud(fc.api()), "cloud", authtoken, nullptr);
  auto slow = Resolver(hung, "", "", [](const net::Context& ctx, const std::string&) -> Result<RTT> {
    if (ctx.cancel) ctx.cancel->WaitFor(60s);
    return Error("probe stopped");
  });
  auto started = std::chrono::steady_clock::now();
  auto cancelled = resolveOn(slow, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
}

TEST(FakeCloud, SessionEdges) {
  // An authtoken is the bearer token as it is, without asking the (here absent) API.
  const std::string authtoken = std::string(build::kAuthtokenPrefix) + "abc";
  auto s = NewCloudSession(NewCloud("http://127.0.0.1:1"), "cloud", authtoken, nullptr);
  EXPECT_EQ(*s->Access(ctx10()), authtoken);

  // A failing store does not lose the new tokens: the next call answers from memory.
  FakeCloud fc;
  Cloud c = NewCloud(fc.api());
  auto tok = signIn(c);
  ASSERT_TRUE(tok);
  auto broken = NewCloudSession(c, "cloud", tok->RefreshToken, [](const std::string&) -> Status { return Error("disk full"); });
  auto r = broken->Access(ctx10());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "không lưu được refresh token mới: disk full");
  EXPECT_TRUE(broken->Access(ctx10()));

  // Other failures (here: nothing listening) are returned as they are.
  auto down = NewCloudSession(NewCloud("http://127.0.0.1:1"), "cloud", "rt_x", nullptr);
  auto d = down->Access(ctx10());
  ASSERT_FALSE(d);
  EXPECT_FALSE(asFatal(d.error()));
}

}  // namespace
}  // namespace zentu::client
