// The dev server's side of the core's hooks: accepted tokens and one-time tickets of the fake
// control plane, the events log, and the test controls that refuse or hold hellos and
// registrations.
#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state.h"

namespace zentu::devserver {

namespace {

bool tokenAccepted(const std::vector<std::string>& tokens, const std::string& got) {
  bool ok = false;
  for (const auto& t : tokens)  // compared in constant time, and against every token
    ok |= t.size() == got.size() && CRYPTO_memcmp(t.data(), got.data(), t.size()) == 0;
  return ok;
}

// Counts down the registration stall control; true when this registration is to be held.
bool takeRegistrationStall(Controls& c) {
  if (c.stallRegistrations <= 0) return false;
  if (c.stallRegistrationSkip > 0) {
    --c.stallRegistrationSkip;
    return false;
  }
  --c.stallRegistrations;
  return true;
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

class DevHooks : public server::Hooks {
 public:
  explicit DevHooks(std::weak_ptr<State> st) : st_(std::move(st)) {}

  std::optional<server::ClientPolicy> Authenticate(const std::string& token) override {
    auto st = st_.lock();
    // A ticket of the fake control plane is a one-time token.
    if (!st || (!tokenAccepted(st->opt.Tokens, token) && !(st->cloud && st->cloud->TakeTicket(token))))
      return std::nullopt;
    server::ClientPolicy p;
    p.AnyDomain = true;
    return p;
  }

  std::optional<proto::HelloReply> RefuseHello() override {
    auto st = st_.lock();
    if (!st || st->controls.refuseHellos <= 0) return std::nullopt;
    --st->controls.refuseHellos;
    proto::HelloReply r;
    r.ErrorCode = st->controls.refuseHelloCode;
    r.Error = st->controls.refuseHelloMsg;
    return r;
  }

  asio::awaitable<bool> BeforeHelloReply(const server::ServerConn& conn) override {
    auto st = st_.lock();
    if (!st || st->controls.stallHellos <= 0) co_return true;
    --st->controls.stallHellos;
    auto d = st->controls.stallFor;
    st.reset();
    co_await sleepFor(d);
    co_return !conn.Mux->IsClosed();
  }

  std::optional<proto::TunnelReply> RefuseTunnel(const proto::NewTunnel& req) override {
    auto st = st_.lock();
    if (!st) return std::nullopt;
    Controls& c = st->controls;
    if (!(c.refuseTunnelIn > 0 && --c.refuseTunnelIn == 0)) return std::nullopt;
    proto::TunnelReply r;
    r.Name = req.Name;
    r.ErrorCode = c.refuseTunnelCode;
    r.Error = c.refuseTunnelMsg;
    return r;
  }

  // Holds a registration for the stall time, but not past the end of the connection: a client
  // that was dropped meanwhile must let go of its tunnels at once, or its reconnection finds its
  // own names taken.
  asio::awaitable<bool> BeforeRegistration(const server::ServerConn& conn, std::string_view clientID,
                                           std::string_view line) override {
    auto st = st_.lock();
    if (!st || !takeRegistrationStall(st->controls)) co_return true;
    st->events.Add("registration_held", clientID, conn.RemoteIP, line);
    constexpr auto kLook = std::chrono::milliseconds(20);
    auto until = std::chrono::steady_clock::now() + st->controls.stallRegistrationFor;
    st.reset();
    while (!conn.Mux->IsClosed() && std::chrono::steady_clock::now() < until) co_await sleepFor(kLook);
    co_return !conn.Mux->IsClosed();
  }

  void Event(std::string_view kind, std::string_view clientID, std::string_view remoteIP,
             std::string_view line) override {
    if (auto st = st_.lock()) st->events.Add(kind, clientID, remoteIP, line);
  }

 private:
  std::weak_ptr<State> st_;
};

}  // namespace

std::shared_ptr<server::Hooks> NewDevHooks(std::weak_ptr<State> st) {
  return std::make_shared<DevHooks>(std::move(st));
}

}  // namespace zentu::devserver
