#include "proto/control.h"

namespace zentu::proto {

ControlMsg ClassifyControlLine(std::string_view line) {
  ControlMsg m;
  Envelope env;
  if (!Decode(line, env)) return m;
  if (env.Type == kTunnelReply) {
    if (Decode(env.Data, m.reply)) m.kind = ControlMsg::Kind::Reply;
  } else if (env.Type == kTunnelClosed) {
    if (Decode(env.Data, m.closed)) m.kind = ControlMsg::Kind::Closed;
  } else if (env.Type == kKick) {
    // A kick ends the session even when its data is missing or malformed.
    Kick k;
    if (Decode(env.Data, k)) m.kickReason = std::move(k.Reason);
    m.kind = ControlMsg::Kind::Kick;
  }
  return m;
}

}  // namespace zentu::proto
