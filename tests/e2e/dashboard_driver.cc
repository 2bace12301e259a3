// A test program for the dashboard: shows it over a hub that it fills itself, adding one
// request each time it receives SIGUSR1, and reports how the dashboard ended on stdout.
//   dashboard_driver --pidfile <path> [--no-color]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/cancel.h"
#include "client/core/hub.h"
#include "tui/dashboard.h"

using namespace std::chrono_literals;

namespace {

zentu::client::Request request(int n) {
  zentu::client::Request r;
  r.Time = zentu::client::Clock::now();
  r.Tunnel = "web";
  r.ID = "req-" + std::to_string(n);
  r.Proto = "http";
  r.Method = "POST";
  r.Path = "/e2e/" + std::to_string(n);
  r.Status = 201;
  r.Dur = 3ms;
  r.Bytes = 512;
  r.In = 64;
  r.From = "127.0.0.1";
  // As the engine records them: secrets already masked.
  r.Header = std::make_shared<const zentu::client::HeaderMap>(zentu::client::HeaderMap{
      {"Authorization", "[đã che]"}, {"Host", "web.localhost"}, {"User-Agent", "e2e/1"}});
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pidfile;
  zentu::tui::RunOptions opts;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--pidfile") && i + 1 < argc) pidfile = argv[++i];
    else if (!std::strcmp(argv[i], "--no-color")) opts.noColor = true;
  }

  // SIGUSR1 is taken by the feeder thread only.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

  zentu::client::Hub hub("home", "127.0.0.1:7000", "off");
  hub.SetTunnels({{"web", "http", "localhost:3000", "http://web.localhost:7000"},
                  {"ssh", "tcp", "localhost:22", "tcp://127.0.0.1:20022"}});
  hub.SetRTT(12ms);
  hub.SetStatus("online", "");

  std::atomic<bool> done{false};
  std::thread feeder([&] {
    timespec wait{0, 50'000'000};
    for (int n = 1; !done;)
      if (sigtimedwait(&usr1, nullptr, &wait) == SIGUSR1) hub.AddRequest(request(n++));
  });

  if (!pidfile.empty()) std::ofstream(pidfile) << getpid() << "\n";
  zentu::CancelSignal cancel;
  zentu::Status st = zentu::tui::Run(hub, "9.9.9-test", cancel, opts);
  done = true;
  feeder.join();
  std::cout << "dashboard closed: " << (st.ok() ? "ok" : st.error().text()) << " (cancelled: " << cancel.Cancelled()
            << ")" << std::endl;
  return 0;
}
