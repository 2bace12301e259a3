// A signed-in account for end-to-end tests of cloud runs and telemetry: the dev server with
// its fake control plane (edge node and API in one), the local service, a configuration with
// the self-hosted remote "local" and the cloud remote "cloud" made by a real `zentu login`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "dev_server.h"

namespace zentu::testing {

class CloudTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<DevServer> server;
  std::unique_ptr<Child> local;  // the local service
  int localHTTP = 0;

  // The dev server with --cloud (and `extra`), and the local service.
  void StartServer(std::vector<std::string> extra = {});
  // config.yml with "local" (the default remote, token stored) and `extraYAML`, then
  // `zentu login` as "cloud" pinning the dev server's certificate for the edge.
  void SignIn(const std::string& extraYAML = "");

  // The test environment without ZENTU_TOKEN, which would stand in for every stored token.
  ProcessOptions Options() const;
  ProcessResult Run(const std::vector<std::string>& args) const;
  std::unique_ptr<Child> Start(const std::vector<std::string>& args, const std::string& name = "zentu") const;

  // The URL of the first tunnel line of a plain or JSON run, or "" at the time limit.
  static std::string WaitURL(const Child& z, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // curl through the dev server's public HTTP listener to the tunnel of this URL.
  ProcessResult Visit(const std::string& url, const std::string& path) const;
  // A loopback address where nothing listens. Its port stays bound (never listening) until
  // the test ends: a port merely found free could be taken meanwhile by a server of a test
  // running beside this one, and a dial meant to be refused would reach it.
  std::string ClosedAddr();

  ~CloudTest() override;

 private:
  std::vector<int> closedPorts_;  // the sockets that hold ClosedAddr's ports
};

}  // namespace zentu::testing
