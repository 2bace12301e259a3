/*
 * Defines the error category of Errc, with a fixed message for each code, and turns codes into
 * zentu::Error. Codes of this category keep both their message and the code itself. Any other code
 * goes through NetError to get the usual network wording.
 */
#include "yamux/errors.h"

#include <string>

#include "base/net_error.h"

namespace zentu::yamux {
namespace {

class Category : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zentu.yamux"; }

  // The cast is not checked, so a value outside the enum matches no case and falls through to the
  // final return.
  std::string message(int ev) const override {
    switch (static_cast<Errc>(ev)) {
      case Errc::stream_reset: return "stream reset";
      case Errc::session_shutdown: return "session shutdown";
      case Errc::stream_closed: return "stream closed";
      case Errc::keepalive_timeout: return "keepalive timeout";
      case Errc::connection_write_timeout: return "connection write timeout";
      case Errc::timeout: return "i/o deadline reached";
      case Errc::remote_go_away: return "remote end is not accepting connections";
      case Errc::streams_exhausted: return "streams exhausted";
      case Errc::invalid_version: return "invalid protocol version";
      case Errc::invalid_msg_type: return "invalid msg type";
      case Errc::recv_window_exceeded: return "recv window exceeded";
      case Errc::duplicate_stream: return "duplicate stream initiated";
      case Errc::unexpected_flag: return "unexpected flag";
      case Errc::invalid_stream_id: return "invalid stream id";
      case Errc::send_window_overflow: return "send window overflow";
      case Errc::data_after_fin: return "data after stream close";
      case Errc::unexpected_eof: return "unexpected EOF";
      case Errc::remote_protocol_error: return "yamux protocol error";
      case Errc::remote_internal_error: return "remote yamux internal error";
      case Errc::unexpected_go_away: return "unexpected go away received";
      case Errc::internal_error: return "yamux internal error";
    }
    return "unknown yamux error";
  }
};

}  // namespace

const boost::system::error_category& ErrorCategory() {
  // The function-local static gives one category object that every make_error_code result shares;
  // the category test in MakeError compares against it.
  static const Category category;
  return category;
}

// Found by argument-dependent lookup; together with the is_error_code_enum specialization, this
// lets an Errc convert to error_code implicitly.
boost::system::error_code make_error_code(Errc e) { return {static_cast<int>(e), ErrorCategory()}; }

Error MakeError(Errc e) { return MakeError(make_error_code(e)); }

Error MakeError(const boost::system::error_code& ec) {
  // The code is kept inside the Error, so asSystem can find it again; SessionCore::Shutdown takes
  // its close code that way.
  if (ec.category() == ErrorCategory()) return Error::System(ec.message(), ec);
  return NetError(ec);
}

}  // namespace zentu::yamux
