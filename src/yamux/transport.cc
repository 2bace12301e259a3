/*
 * Defaults for the optional hooks: Flush sends nothing, and SetBeforeSocketRead reports that it
 * cannot tell.
 */
#include "yamux/transport.h"

namespace zentu::yamux {

boost::asio::awaitable<boost::system::error_code> Transport::Flush() { co_return boost::system::error_code(); }

bool Transport::SetBeforeSocketRead(std::function<void()>) { return false; }

}  // namespace zentu::yamux
