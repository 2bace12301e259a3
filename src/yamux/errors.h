// Error codes of the stream multiplexer. Stream reads and writes complete with these codes
// (and with boost::asio::error::eof after the peer's FIN); Session operations return them
// inside zentu::Error, whose text is the code's lower-case message.
#pragma once

#include <boost/system/error_code.hpp>
#include <type_traits>

#include "base/error.h"

namespace zentu::yamux {

enum class Errc {
  stream_reset = 1,          // "stream reset": either side reset the stream
  session_shutdown,          // "session shutdown": the session was closed
  stream_closed,             // "stream closed": write after CloseWrite, read after Close
  keepalive_timeout,         // "keepalive timeout"
  connection_write_timeout,  // "connection write timeout"
  timeout,                   // "i/o deadline reached": ping or stream open not answered
  remote_go_away,            // "remote end is not accepting connections"
  streams_exhausted,         // "streams exhausted": no stream id left
  // Protocol errors found in what the peer sent; each closes the session.
  invalid_version,           // "invalid protocol version"
  invalid_msg_type,          // "invalid msg type"
  recv_window_exceeded,      // "recv window exceeded"
  duplicate_stream,          // "duplicate stream initiated"
  unexpected_flag,           // "unexpected flag"
  invalid_stream_id,         // "invalid stream id"
  send_window_overflow,      // "send window overflow"
  data_after_fin,            // "data after stream close"
  unexpected_eof,            // "unexpected EOF": the connection ended inside a frame
  // Go-away frames with an error code from the peer.
  remote_protocol_error,     // "yamux protocol error"
  remote_internal_error,     // "remote yamux internal error"
  unexpected_go_away,        // "unexpected go away received"
  internal_error,            // "yamux internal error"
};

const boost::system::error_category& ErrorCategory();
boost::system::error_code make_error_code(Errc e);

// The code as an Error; asSystem() on it finds the code again.
Error MakeError(Errc e);
// A transport or multiplexer error code as an Error, in the conventional network wording
// ("EOF", "connection reset by peer").
Error MakeError(const boost::system::error_code& ec);

}  // namespace zentu::yamux

template <>
struct boost::system::is_error_code_enum<zentu::yamux::Errc> : std::true_type {};
