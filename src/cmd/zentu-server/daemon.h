// zentu-server running: the core's listeners started from the configuration, the tokens and
// client policies behind the hellos, the access log and metrics, reload on SIGHUP and the
// drain on SIGTERM. main.cc owns the I/O context and the signals.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "server_config.h"

namespace zentu::serverd {

// Reads what the configuration names (certificates, tokens file) as a start would.
Status CheckFiles(const ServerConfig& cfg);

class Daemon {
 public:
  static Result<std::shared_ptr<Daemon>> Start(const boost::asio::any_io_executor& ex, std::string configPath,
                                               ServerConfig cfg);
  ~Daemon();

  // "control=0.0.0.0:7000" … "fingerprint=sha256:…" and "ready", one per line.
  std::string ReadyLines() const;
  // Reads the tokens file, the client policies and the certificates again; live sessions
  // stay, clients whose token is gone are dropped. On an error the old settings stay.
  Status Reload();
  // Stops accepting, tells the clients, waits for open visitor connections up to the drain
  // limit, closes every session, then calls `done`.
  void Drain(std::function<void()> done);
  // Closes everything at once.
  void Stop();

  struct Impl;

 private:
  explicit Daemon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentu::serverd
