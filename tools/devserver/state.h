// The dev server's own state around the shared core: its options, the test controls, the
// events log and the fake control plane. Everything runs on one I/O thread, so none of it is
// locked. Used by the admin endpoint, the fake cloud and the hooks the core calls.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud_api.h"
#include "events_log.h"
#include "options.h"
#include "server/state.h"

namespace zentu::devserver {

namespace asio = boost::asio;
using server::Client;
using server::CloseTunnel;
using server::Tunnel;

// Test controls, set through the admin endpoint; each counts down as it is used.
struct Controls {
  int refuseHellos = 0;
  std::string refuseHelloCode, refuseHelloMsg;
  int stallHellos = 0;
  std::chrono::milliseconds stallFor{0};
  int holdTLS = 0;
  int stallRegistrations = 0;           // new_tunnel requests whose reply is held, in a row,
  long long stallRegistrationSkip = 0;  // after letting this many more pass first
  std::chrono::milliseconds stallRegistrationFor{0};
  long long refuseTunnelIn = 0;  // the Nth new_tunnel from now is refused; 0: none
  std::string refuseTunnelCode, refuseTunnelMsg;
};

struct State {
  Options opt;
  std::shared_ptr<server::State> core;
  Controls controls;
  EventsLog events;
  std::shared_ptr<CloudAPI> cloud;  // the fake control plane, when --cloud is on
};

// The hooks of the core that apply the test controls, the tokens and tickets, and the events log.
std::shared_ptr<server::Hooks> NewDevHooks(std::weak_ptr<State> st);

}  // namespace zentu::devserver
