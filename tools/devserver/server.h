// The dev server as a whole: identity, control listener, public HTTP and TLS fronts, admin
// endpoint and the optional demo app, all on one executor. main.cc runs it; tests may
// start it in-process.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "options.h"

namespace zentu::devserver {

struct State;

// Where the server listens, as host:port ("" for a listener that is off).
struct Addresses {
  std::string Control, HTTP, TLS, Admin, DemoApp, Cloud, CloudTLS;
  std::string CloudCert;  // PEM file of the HTTPS control plane's certificate
  std::string Fingerprint, ServerUID, Domain;
};

class Server {
 public:
  static Result<std::shared_ptr<Server>> Start(const boost::asio::any_io_executor& ex, Options options);
  ~Server();

  const Addresses& Addr() const { return addr_; }
  // The lines printed at start: "control=127.0.0.1:7000" … "fingerprint=sha256:…".
  std::string ReadyLines() const;
  // The ready file: {"control":…,"http":…,"tls":…,"admin":…,"demo_app":…,"cloud":…,"cloud_tls":…,"cloud_cert":…,"fingerprint":…,
  // "server_uid":…,"domain":…,"pid":…}
  std::string ReadyJSON() const;
  void Stop();

  struct Listeners;

 private:
  Server() = default;
  Addresses addr_;
  std::shared_ptr<State> st_;
  std::shared_ptr<Listeners> listeners_;
};

// Serves only the demo app at `addr` until the executor stops; its bound address.
Result<std::string> StartDemoApp(const boost::asio::any_io_executor& ex, const std::string& addr,
                                 std::shared_ptr<void>* keep);

}  // namespace zentu::devserver
