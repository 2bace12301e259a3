// A one-shot connection test of a tunnel server: the steps of session set-up (TCP, TLS under
// the remote's trust settings, multiplexer, hello) timed one by one, stopping at the first
// that fails. `remote test` prints the result; a run never uses it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time_text.h"
#include "client/config/options.h"
#include "client/tunnel/session.h"
#include "proto/messages.h"

namespace zentu::client {

struct ProbeResult {
  Nanos TCP{0};   // connect
  Nanos TLS{0};   // handshake
  Nanos Auth{0};  // end of the handshake to the parsed hello reply
  proto::HelloReply Hello;  // as far as it was received
  std::optional<Error> Err;  // absent on success
  std::string Step;          // "tcp", "tls", "session" or "auth"; empty on success
};

// Reads Remote (address, trust), Token and Version of the options. The hello says "probe" as
// its operating system and no host name. Durations of steps that did not complete are 0.
boost::asio::awaitable<ProbeResult> Probe(const Options& o, SessionLimits limits = {});

}  // namespace zentu::client
