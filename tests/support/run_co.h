// Runs one coroutine to completion on an io_context, for tests that drive Asio code from a
// plain test body. Results need not be default-constructible (Result<T> is not). Other work
// on the context (a test server's accept loop) is paused when the coroutine is done.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace zentu::testing {

template <class T>
T RunCo(boost::asio::io_context& io, boost::asio::awaitable<T> co) {
  std::optional<T> result;
  std::exception_ptr failure;
  // co_spawn wants a default-constructible result, so the value is kept here instead.
  auto wrapper = [](boost::asio::awaitable<T> inner, std::optional<T>& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(inner));
  };
  boost::asio::co_spawn(io, wrapper(std::move(co), result), [&](std::exception_ptr e) {
    failure = e;
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace zentu::testing
