// zentu-devserver: the local tunnel server of the demo, the end-to-end tests and the
// benchmarks. See --help and the README's "Dev server" section.
#include <csignal>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/fs.h"
#include "base/platform.h"
#include "server.h"

using namespace zentu;
using namespace zentu::devserver;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = ParseArgs(args);
  if (!parsed) {
    std::cerr << "zentu-devserver: " << parsed.error().text() << "\nRun zentu-devserver --help for usage.\n";
    return 2;
  }
  if (parsed->help) {
    std::cout << HelpText();
    return 0;
  }
  // Writing to a peer that has already closed would otherwise raise SIGPIPE and kill the process;
  // with the signal ignored, such writes fail with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  // The concurrency hint 1 matches the single thread that calls io.run() below.
  boost::asio::io_context io(1);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);

  // Owns the demo-only listener's acceptor through a type-erased pointer; the signal handler
  // resets it to release the listener.
  std::shared_ptr<void> demoOnly;
  std::shared_ptr<Server> server;
  if (parsed->demoAppOnly) {
    auto addr = StartDemoApp(io.get_executor(), *parsed->demoAppOnly, &demoOnly);
    if (!addr) {
      std::cerr << "zentu-devserver: " << addr.error().text() << "\n";
      return 1;
    }
    std::cout << "demo_app=" << *addr << "\nready" << std::endl;
  } else {
    const Options& o = parsed->options;
    auto started = Server::Start(io.get_executor(), o);
    if (!started) {
      std::cerr << "zentu-devserver: " << started.error().text() << "\n";
      return 1;
    }
    server = *started;
    // Both files are written only after Start has bound every listener, so their contents name
    // addresses that are already open.
    if (!o.FingerprintFile.empty())
      if (auto st = WriteFileAtomic(o.FingerprintFile, server->Addr().Fingerprint + "\n", 0644); !st) {
        std::cerr << "zentu-devserver: " << st.error().text() << "\n";
        return 1;
      }
    if (!o.ReadyFile.empty())
      if (auto st = WriteFileAtomic(o.ReadyFile, server->ReadyJSON(), 0644); !st) {
        std::cerr << "zentu-devserver: " << st.error().text() << "\n";
        return 1;
      }
    std::cout << server->ReadyLines() << std::flush;
  }
  // On SIGINT or SIGTERM the server stops, the demo-only acceptor is dropped, and io.stop() makes
  // run() return, so main exits with status 0.
  signals.async_wait([&](const boost::system::error_code&, int) {
    if (server) server->Stop();
    demoOnly.reset();
    io.stop();
  });
  io.run();
  return 0;
}
