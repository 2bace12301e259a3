// The dev server as end-to-end tests use it: started on free loopback ports with its admin
// endpoint, restarted on the same ports, and a zentu configuration that points at it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "process.h"

namespace zentu::testing {

class DevServer {
 public:
  // Starts zentu-devserver with state under dir/<name> and the accepted token "test-token".
  DevServer(const TempDir& dir, std::string name = "devserver", std::vector<std::string> extraArgs = {});
  ~DevServer();

  std::string control, http, admin, fingerprint, domain;
  std::string cloud;  // the fake control plane, when started with --cloud
  std::string cloudTLS, cloudCert;  // its HTTPS listener and certificate file (--cloud-tls)
  int HTTPPort() const;

  // POST to an admin path such as "/kick?reason=bye"; the answer's body. Fails the test on
  // anything but 200.
  std::string Admin(const std::string& target, const std::string& body = "") const;
  // GET of an admin path ("/state", "/events").
  std::string AdminGet(const std::string& target) const;

  void Stop();
  // Ends it at once with SIGKILL: no go-away, no closing of connections by the server.
  void Kill();
  // Starts again on the same ports with the same state (so the same certificate).
  void Start();

  // Lines for config.yml: a remote of this name that pins the server's certificate.
  std::string RemoteYAML(const std::string& remote) const;

 private:
  const TempDir& dir_;
  std::string name_;
  std::vector<std::string> extraArgs_;
  std::unique_ptr<Child> proc_;
};

// The environment of a zentu run: its own config and state directories under dir, the
// token of the dev servers, no new-version check, English messages.
std::map<std::string, std::optional<std::string>> ZentuEnv(const TempDir& dir);

// Starts the local service behind the tunnels (support/local_service.cc) and reads the ports
// of its HTTP and TCP listeners. Call it inside ASSERT_NO_FATAL_FAILURE.
void StartLocalService(const TempDir& dir, std::unique_ptr<Child>& proc, int& httpPort, int& tcpPort);
// Writes dir/cfg/config.yml with the given remotes and default remote.
void WriteZentuConfig(const TempDir& dir, const std::map<std::string, const DevServer*>& remotes,
                      const std::string& defaultRemote, const std::string& extra = "");

// curl with the given arguments (and -s); the exit status and output.
ProcessResult Curl(const std::vector<std::string>& args);

}  // namespace zentu::testing
