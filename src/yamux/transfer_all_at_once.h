// TransferAllAtOnce: the completion condition for writes on the bulk path. Asio's
// transfer_all (the default of async_write) hands the stream at most 64 KiB per write_some,
// so a 256 KiB buffer cost four system calls, four event-loop rounds and, into a data
// stream, four turns of the session's writer; this one offers the whole rest each time.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <limits>

namespace zentu::yamux {

struct TransferAllAtOnce {
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

}  // namespace zentu::yamux
