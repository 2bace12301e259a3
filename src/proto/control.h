// What one control line, read after the handshake, asks the session to do. The session's
// control reader applies the result; keeping the decision here makes it testable without a
// connection.
#pragma once

#include <string_view>

#include "proto/messages.h"

namespace zentu::proto {

struct ControlMsg {
  enum class Kind {
    Ignore,  // unparsable line, unknown type, late hello_reply, bad tunnel_reply/tunnel_closed
    Reply,   // a tunnel_reply for the registration step, whatever its "ok"
    Closed,  // a tunnel_closed notice
    Kick,    // the server ends the session; Reason empty when the data did not parse
  };
  Kind kind = Kind::Ignore;
  TunnelReply reply;
  TunnelClosed closed;
  std::string kickReason;
};

ControlMsg ClassifyControlLine(std::string_view line);

}  // namespace zentu::proto
