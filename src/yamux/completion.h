// Hands a stored completion handler its result. Always through post on the session's
// executor, so a handler never runs inside the session code that completed it; from there
// it is dispatched to the handler's own associated executor.
//
// Boost 1.81's any_completion_handler wraps itself instead of moving when it is
// move-assigned or passed on as an lvalue; so handlers here are only ever move-constructed
// (never assigned, never used as a completion token).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace zentu::yamux::detail {

template <class Handler, class... Args>
void PostCompletion(const boost::asio::any_io_executor& ex, Handler handler, Args... args) {
  boost::asio::post(ex, [h = std::move(handler), args...]() mutable {
    auto target = boost::asio::get_associated_executor(h);
    boost::asio::dispatch(target, [h = std::move(h), args...]() mutable { std::move(h)(args...); });
  });
}

}  // namespace zentu::yamux::detail
