#include "client/tunnel/resolver.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>

#include "base/cancel.h"

namespace zentu::client {

namespace asio = boost::asio;

namespace {

// What the worker hands back; touched on the I/O thread only, apart from `cancel`.
struct Job {
  CancelSignal cancel;
  std::optional<Result<ResolvedServer>> result;
};

// Stops and joins the worker on every way out of the coroutine, an exception included.
struct Joiner {
  std::shared_ptr<Job> job;
  std::thread worker;
  ~Joiner() {
    job->cancel.Cancel();
    if (worker.joinable()) worker.join();
  }
};

asio::awaitable<Result<ResolvedServer>> resolveOffThread(std::shared_ptr<CloudSession> session, Selector* sel) {
  // The engine's cancellation is handled below: the wait ends, the worker is stopped.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  auto job = std::make_shared<Job>();
  auto wake = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  Joiner joiner{job, std::thread([session, sel, job, wake, ex] {
                  Result<ResolvedServer> r = session->Resolve(net::Context{std::nullopt, &job->cancel}, *sel);
                  asio::post(ex, [job, wake, r = std::move(r)]() mutable {
                    job->result = std::move(r);
                    wake->cancel();
                  });
                })};
  // The wait ends when the worker is done, or early when the engine is cancelled: then the
  // worker is told to stop, and is still waited for, so it never outlives the engine.
  while (!job->result) {
    co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
    if (!job->result) job->cancel.Cancel();
  }
  co_return std::move(*job->result);
}

}  // namespace

ResolveFn Resolver(std::shared_ptr<CloudSession> session, const std::string& prefer, const std::string& region,
                   Selector::ProbeFn prober) {
  Selector* sel = &session->NodeSelector(prefer, region, std::move(prober));
  return [session, sel] { return resolveOffThread(session, sel); };
}

}  // namespace zentu::client
