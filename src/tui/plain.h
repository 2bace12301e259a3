// The line-oriented displays of a run: "plain" lines for people and "json" lines for machines,
// printed from the live state hub until the run is cancelled.
#pragma once

#include <memory>
#include <ostream>

#include "base/cancel.h"
#include "client/core/hub.h"

namespace zentu::tui {

// Prints a line for every status, error or tunnel-list change (checked every 300 ms) and for
// every finished request, until `cancel` is raised. Runs on the caller's thread.
void RunPlain(const CancelSignal& cancel, client::Hub& hub, std::ostream& out, bool json, bool noColor);

// One finished request as a plain line or a JSON line (with the trailing newline).
std::string plainRequestLine(const client::Request& r);
std::string jsonRequestLine(const client::Request& r);

}  // namespace zentu::tui
