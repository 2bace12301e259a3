// Settings of a multiplexer session. The defaults are the values the tunnel client uses;
// tests shorten the timeouts. The multiplexer never writes diagnostics of its own.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"

namespace zentu::yamux {

// Every stream starts with this receive window in both directions (fixed by the framing).
inline constexpr uint32_t kInitialStreamWindow = 256 * 1024;

struct Config {
  // Streams opened by the peer and not yet accepted. One more is reset at once. The same
  // number bounds our own opens that the peer has not acknowledged yet (Open waits).
  int AcceptBacklog = 256;

  // Streams open at once (both sides' and those waiting to be accepted). A stream the peer
  // opens beyond this is reset at once and counted; the session and its other streams go on.
  // The client carries one stream per visitor connection, and at least 10,000 idle ones must
  // fit; an idle stream costs a few KiB, so the cap bounds what a hostile server can make
  // the client hold to a few hundred MiB.
  int MaxStreams = 65536;

  // A ping every KeepAliveInterval; one that is not answered (or cannot even be written)
  // within ConnectionWriteTimeout closes the session with "keepalive timeout".
  bool EnableKeepAlive = true;
  std::chrono::nanoseconds KeepAliveInterval = std::chrono::seconds(15);

  // A frame that cannot be handed to the connection within this time fails its write with
  // "connection write timeout"; a connection that accepts no byte for this long closes the
  // session with the same error. Ping waits at most this long for its answer.
  std::chrono::nanoseconds ConnectionWriteTimeout = std::chrono::seconds(15);

  // Largest receive window we ever advertise per stream (at least kInitialStreamWindow).
  uint32_t MaxStreamWindowSize = kInitialStreamWindow;

  // A stream we opened that the peer has not acknowledged within this time closes the
  // session. Zero disables the check.
  std::chrono::nanoseconds StreamOpenTimeout = std::chrono::seconds(75);

  // A stream we closed that the peer has not closed within this time is reset. Zero
  // disables the check.
  std::chrono::nanoseconds StreamCloseTimeout = std::chrono::seconds(300);
};

// Rejects settings the session cannot work with (non-positive backlog or timeouts, a
// window below the initial one).
Status VerifyConfig(const Config& config);

}  // namespace zentu::yamux
