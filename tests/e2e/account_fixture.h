// Common ground of the tests of status, doctor, profile and the wizard: a dev server with its
// fake control plane, zentu runs with their own directories, and a cloud remote signed in
// with an authtoken that the fake accepts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/dev_server.h"
#include "support/process.h"

namespace zentu::testing {

inline constexpr const char* kAuthtoken = ZENTU_AUTHTOKEN_PREFIX "e2e";

class AccountTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<DevServer> srv;

  // The dev server with its control plane; the authtoken is accepted both as a hello token
  // and as a bearer token.
  void StartServer(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--cloud", "127.0.0.1:0", "--token", kAuthtoken});
    srv = std::make_unique<DevServer>(dir, "cloud", extra);
  }
  std::string API() const { return "http://" + srv->cloud; }

  ProcessOptions Opts() const {
    ProcessOptions o;
    o.env = ZentuEnv(dir);
    o.env["ZENTU_TOKEN"] = std::nullopt;  // it would stand in for every stored token
    o.cwd = dir.path();
    return o;
  }
  ProcessResult Run(const std::vector<std::string>& args, const std::string& program = ZENTU_BIN) const {
    return RunProcess(program, args, Opts());
  }
  std::string ConfigPath() const { return dir.file("cfg/config.yml"); }
  void WriteConfig(const std::string& yml) const {
    std::filesystem::create_directories(dir.file("cfg"));
    WriteText(ConfigPath(), yml);
  }
  // The cloud remote "cloud" (signed in with the authtoken) and the dev server's own tunnel
  // listener as the self-hosted remote "local", which is the default; then `extra`.
  void WriteBothRemotes(const std::string& extra = "") const {
    WriteConfig("default_remote: local\nremotes:\n  cloud:\n    type: cloud\n    api: " + API() + "\n" +
                srv->RemoteYAML("local") + extra);
    WriteText(dir.file("cfg/credentials.json"),
              std::string(R"({"cloud": ")") + kAuthtoken + R"(", "local": "test-token"})");
  }
  // GET of a control-plane path with the authtoken as bearer.
  std::string APIGet(const std::string& path) const {
    return Curl({"-H", std::string("Authorization: Bearer ") + kAuthtoken, API() + path}).out;
  }
};

}  // namespace zentu::testing
