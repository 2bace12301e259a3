// Hands a stored completion handler its result. Always through post on the session's
// executor, so a handler never runs inside the session code that completed it; the
// handler then runs on its own associated executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace zentu::yamux::detail {

template <class Handler, class... Args>
void PostCompletion(const boost::asio::any_io_executor& ex, Handler handler, Args... args) {
  boost::asio::post(ex, boost::asio::append(std::move(handler), std::move(args)...));
}

}  // namespace zentu::yamux::detail
