// A dev server, the local service and zentu runs against them: the common ground of the
// end-to-end tunnel tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "dev_server.h"

namespace zentu::testing {

class TunnelTest : public ::testing::Test {
 protected:
  TempDir dir;
  DevServer server{dir};
  std::unique_ptr<Child> local;  // the local service
  int localHTTP = 0, localTCP = 0;

  void SetUp() override;

  // Starts `zentu <args>` with the test environment (remote "local" = the dev server).
  std::unique_ptr<Child> Zentu(const std::vector<std::string>& args, const std::string& name = "zentu",
                               const std::string& cwd = "");

 public:
  // Waits for the first tunnel line ("tunnel <name>: <url> → <local>") and returns its URL.
  static std::string WaitURL(const Child& z, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // "host" of an http:// URL, port of a tcp:// URL.
  static std::string HostOf(const std::string& url);
  static int PortOf(const std::string& url);

 protected:

  // curl through the dev server's public HTTP listener with the given Host.
  ProcessResult Visit(const std::string& host, const std::string& path, std::vector<std::string> extra = {}) const;
  // The JSON request lines printed so far.
  static std::vector<std::string> RequestLines(const std::string& out);
};

// A plain TCP connection to 127.0.0.1:port, for raw visitor traffic.
class RawConn {
 public:
  explicit RawConn(int port);
  ~RawConn();
  void Send(const std::string& data);
  void CloseWrite();
  // Reads until the text arrives, the peer closes, or the time is up.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace zentu::testing
