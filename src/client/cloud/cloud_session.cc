/*
 * Keeps one remote's sign-in state. Access returns the authtoken when the secret carries the
 * authtoken prefix. Otherwise it returns the cached access token, refreshing under the mutex when
 * that token is near expiry and persisting every rotated refresh token. Resolve builds on Access:
 * the lazily made Selector picks a node, a ticket is requested for it, and the node's code is kept
 * so OnConnectFail can penalize it. The Selector's Fetch also goes through Access. Answers meaning
 * the device lost access become the fatal login_required.
 */
#include "client/cloud/cloud_session.h"

#include "build_config.h"
#include "client/config/keystore.h"

namespace zentu::client {

CloudSession::CloudSession(Cloud c, std::string remote, std::string refresh, PersistFn persist)
    : cloud(std::move(c)),
      Remote(std::move(remote)),
      authtoken_(refresh.starts_with(build::kAuthtokenPrefix) ? refresh : ""),
      refresh_(std::move(refresh)),
      persist_(std::move(persist)) {
  // Captures a copy of the remote name, so it reads that remote's stored token.
  Reload = [name = Remote] { return LoadToken(name); };
}

std::shared_ptr<CloudSession> NewCloudSession(Cloud cloud, std::string remote, std::string refresh,
                                              CloudSession::PersistFn persist) {
  return std::make_shared<CloudSession>(std::move(cloud), std::move(remote), std::move(refresh), std::move(persist));
}

Selector& CloudSession::NodeSelector(const std::string& prefer, const std::string& region, Selector::ProbeFn prober) {
  std::lock_guard lock(mu_);
  // Only the first call's arguments take effect.
  if (!sel_) {
    sel_ = std::make_unique<Selector>();
    sel_->Prefer = prefer;
    sel_->Region = region;
    sel_->Prober = std::move(prober);
    // Each fetch calls Access first, so the node list request always carries a current token.
    sel_->Fetch = [this](const net::Context& ctx) -> Result<std::vector<NodeInfo>> {
      auto access = Access(ctx);
      if (!access) return access.error();
      return cloud.Nodes(ctx, *access);
    };
  }
  return *sel_;
}

namespace {

Error revoked() {
  return Error::Fatal("login_required", "thiết bị đã bị thu hồi hoặc phiên hết hạn — chạy `zentu login`");
}

}  // namespace

Result<ResolvedServer> CloudSession::Resolve(const net::Context& ctx, Selector& sel) {
  auto access = Access(ctx);
  if (!access) return access.error();
  auto picked = sel.Pick(ctx);
  if (!picked) {
    const APIError* api = asAPI(picked.error());
    // A 401 while picking (from the node list fetch) is treated as a revoked device.
    if (api && api->Status == 401) return revoked();
    return picked.error();
  }
  auto ticket = cloud.Ticket(ctx, *access, picked->Node.Code);
  if (!ticket) {
    const APIError* api = asAPI(ticket.error());
    // no_node sidelines that node and returns an ordinary error, so the next pass can pick another
    // node.
    if (api && api->Code == "no_node") {
      sel.Penalize(picked->Node.Code);
      return Error("node " + picked->Node.Code + " chưa sẵn sàng, sẽ thử node khác");
    }
    if (api && api->Code == "unauthorized") return revoked();
    return ticket.error();
  }
  {
    std::lock_guard lock(mu_);
    // Set only after a ticket succeeds. OnConnectFail therefore penalizes the node actually handed
    // to the engine.
    lastNode_ = picked->Node.Code;
  }
  if (OnNode) OnNode(picked->Node.Code, picked->Node.Region, picked->Rtt);
  // The server names the address to dial; it may differ from the listed one.
  return ResolvedServer{ticket->Node.ControlAddr, ticket->Ticket};
}

void CloudSession::OnConnectFail(const Error&) {
  Selector* sel;
  std::string node;
  {
    // Both are copied under the lock, and the penalty runs outside it. Nothing happens before a
    // selector exists or before the first ticket.
    std::lock_guard lock(mu_);
    sel = sel_.get();
    node = lastNode_;
  }
  if (sel && !node.empty()) sel->Penalize(node);
}

std::string CloudSession::Email() const {
  std::lock_guard lock(mu_);
  return email_;
}

std::string CloudSession::Plan() const {
  std::lock_guard lock(mu_);
  return plan_;
}

// One refresh, with one retry when another holder of the same stored token rotated it first
// (another process, or another session in this one): the store then holds a newer token.
// Without the retry a healthy sign-in would end as "login_required".
Result<TokenSet> CloudSession::refreshOnce(const net::Context& ctx) {
  // If another holder rotated token A to B first, Refresh(A) fails with invalid_grant, Reload
  // returns B, and Refresh(B) is tried once.
  auto tok = cloud.Refresh(ctx, refresh_);
  const APIError* api = tok ? nullptr : asAPI(tok.error());
  if (!api || api->Code != "invalid_grant" || !Reload) return tok;
  auto stored = Reload();
  // A failing Reload, an empty stored token or an unchanged token keeps the original error.
  if (!stored || stored->empty() || *stored == refresh_) return tok;
  refresh_ = *stored;
  return cloud.Refresh(ctx, refresh_);
}

Result<std::string> CloudSession::Access(const net::Context& ctx) {
  // An authtoken is never refreshed and never changes, so it needs no lock.
  if (!authtoken_.empty()) return authtoken_;
  // The lock is held across the network refresh, so concurrent callers wait and then reuse the new
  // token instead of refreshing again.
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  // With kRefreshMargin of 30 s, a token with 40 s left is reused and one with 30 s left is
  // refreshed. An empty cache always refreshes.
  if (!access_.empty() && expires_ - now > kRefreshMargin) return access_;
  auto tok = refreshOnce(ctx);
  if (!tok) {
    const APIError* api = asAPI(tok.error());
    // invalid_grant still standing after the reload retry, or any 401, means the stored sign-in is
    // unusable.
    if (api && (api->Code == "invalid_grant" || api->Status == 401))
      return Error::Fatal("login_required", "phiên đăng nhập không còn hiệu lực — chạy `zentu login`: " + api->Desc);
    return tok.error();
  }
  refresh_ = tok->RefreshToken;
  access_ = tok->AccessToken;
  // Expiry counts from after the answer arrives. An ExpiresIn of 0 makes the next call refresh
  // again.
  expires_ = std::chrono::steady_clock::now() + std::chrono::seconds(tok->ExpiresIn);
  email_ = tok->User.Email;
  plan_ = tok->User.Plan;
  // The in-memory state is already updated here, so a later Access within the token's life returns
  // the cached token without calling persist again.
  if (persist_)
    if (auto st = persist_(refresh_); !st) return Error::Wrap("không lưu được refresh token mới: " + st.error().text(), st.error());
  return access_;
}

}  // namespace zentu::client
