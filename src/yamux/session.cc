/*
 * Session is a thin handle over a shared SessionCore. The factories check the settings, build the
 * core in the client or server role, start its tasks and wrap it; every other member forwards to
 * the core. Stream handles also hold the core, so it can outlive this handle, but destroying the
 * handle shuts the session down.
 */
#include "yamux/session.h"

#include "yamux/session_core.h"

namespace zentu::yamux {

Result<std::shared_ptr<Session>> Session::Client(std::unique_ptr<Transport> transport, const Config& config) {
  if (Status st = VerifyConfig(config); !st) return st.error();
  // true selects the client role, where the core numbers its own streams from 1 with odd ids.
  auto core = std::make_shared<detail::SessionCore>(std::move(transport), config, true);
  // Start can only run after make_shared because it calls shared_from_this, which needs an
  // existing shared owner.
  core->Start();
  // Plain new is used because the constructor is private, and make_shared cannot reach it.
  return std::shared_ptr<Session>(new Session(std::move(core)));
}

Result<std::shared_ptr<Session>> Session::Server(std::unique_ptr<Transport> transport, const Config& config) {
  if (Status st = VerifyConfig(config); !st) return st.error();
  auto core = std::make_shared<detail::SessionCore>(std::move(transport), config, false);
  core->Start();
  return std::shared_ptr<Session>(new Session(std::move(core)));
}

Session::Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}

// Shutdown returns at once on a session that is already closed, so destroying a closed session
// keeps its first reason.
Session::~Session() { Close(); }

boost::asio::any_io_executor Session::get_executor() const { return core_->executor(); }

boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Session::Open() { return core_->Open(); }

boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Session::Accept() { return core_->Accept(); }

boost::asio::awaitable<Result<std::chrono::nanoseconds>> Session::Ping() { return core_->Ping(); }

Status Session::GoAway() { return core_->GoAway(); }

// session_shutdown becomes the code that closed-waiters receive and that CloseReason reports,
// unless another reason came first.
void Session::Close() { core_->Shutdown(MakeError(Errc::session_shutdown)); }

bool Session::IsClosed() const { return core_->closed(); }

std::optional<Error> Session::CloseReason() const { return core_->closeReason(); }

void Session::InitWaitClosed(boost::asio::any_completion_handler<void(boost::system::error_code)> handler) {
  core_->AddClosedWaiter(std::move(handler));
}

boost::asio::awaitable<void> Session::WaitClosed() { return core_->WaitClosed(); }

std::size_t Session::NumStreams() const { return core_->NumStreams(); }
std::size_t Session::NumDeadlines() const { return core_->NumDeadlines(); }
uint64_t Session::NumRefused() const { return core_->NumRefused(); }

}  // namespace zentu::yamux
