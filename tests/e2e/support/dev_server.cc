/*
 * Starts zentu-devserver as a Child and learns its addresses from the JSON ready file it writes,
 * keeping them in the public fields so a restart asks for the same ports. Admin and AdminGet reach
 * its admin listener with curl. Free functions around it build the environment and config.yml of
 * zentu runs, start the local service and run curl with proxies turned off.
 */
#include "dev_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

namespace zentu::testing {

namespace {

std::string portOf(const std::string& addr) { return addr.substr(addr.rfind(':') + 1); }

}  // namespace

DevServer::DevServer(const TempDir& dir, std::string name, std::vector<std::string> extraArgs)
    : dir_(dir), name_(std::move(name)), extraArgs_(std::move(extraArgs)) {
  Start();
}

DevServer::~DevServer() { Stop(); }

void DevServer::Start() {
  std::string ready = dir_.file(name_ + ".ready");
  // A ready file left by the previous start would otherwise pass the wait below before the new
  // process is up.
  std::filesystem::remove(ready);
  // Empty fields (first start) ask for port 0; after a start they hold the ports actually bound,
  // which a restart asks for again.
  std::vector<std::string> args = {"--addr", control.empty() ? "127.0.0.1:0" : control,
                                   "--http-addr", http.empty() ? "127.0.0.1:0" : http,
                                   "--admin-addr", admin.empty() ? "127.0.0.1:0" : admin,
                                   "--tls-addr", "off", "--tcp-ports", "0",
                                   "--state-dir", dir_.file(name_ + "-state"), "--token", "test-token",
                                   "--events-file", dir_.file(name_ + ".events"), "--ready-file", ready};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  proc_ = std::make_unique<Child>(DEVSERVER_BIN, args, ProcessOptions{}, dir_.path(), name_);
  // A newline marks the JSON as fully written, so a half-written file is never parsed.
  bool up = Child::WaitFor([&] { return ReadText(ready).find('\n') != std::string::npos; }, std::chrono::seconds(20));
  if (!up) {
    // A non-fatal failure: the address fields keep their earlier values and the test goes on.
    ADD_FAILURE() << "the dev server did not start: " << proc_->Err();
    return;
  }
  auto j = nlohmann::json::parse(ReadText(ready));
  control = j.value("control", "");
  http = j.value("http", "");
  admin = j.value("admin", "");
  fingerprint = j.value("fingerprint", "");
  domain = j.value("domain", "");
  cloud = j.value("cloud", "");
  cloudTLS = j.value("cloud_tls", "");
  cloudCert = j.value("cloud_cert", "");
}

void DevServer::Stop() {
  if (!proc_) return;
  proc_->Signal(SIGTERM);
  // SIGTERM first with ten seconds to exit, then SIGKILL and the default wait.
  if (!proc_->Wait(std::chrono::seconds(10))) proc_->Signal(SIGKILL), proc_->Wait();
  proc_.reset();
}

void DevServer::Kill() {
  if (!proc_) return;
  proc_->Signal(SIGKILL);
  proc_->Wait();
  proc_.reset();
}

int DevServer::HTTPPort() const { return std::stoi(portOf(http)); }

std::string DevServer::Admin(const std::string& target, const std::string& body) const {
  // -w appends a newline and the status code, so the last line of out is the code and the rest is
  // the body: "ok\n200" gives code "200" and body "ok".
  auto r = Curl({"-X", "POST", "--data-binary", body, "-w", "\n%{http_code}", "http://" + admin + target});
  auto nl = r.out.rfind('\n');
  EXPECT_EQ(r.out.substr(nl + 1), "200") << target << ": " << r.out;
  return r.out.substr(0, nl);
}

std::string DevServer::AdminGet(const std::string& target) const { return Curl({"http://" + admin + target}).out; }

std::string DevServer::RemoteYAML(const std::string& remote) const {
  return "  " + remote + ":\n    server: " + control + "\n    fingerprint: " + fingerprint + "\n";
}

void StartLocalService(const TempDir& dir, std::unique_ptr<Child>& proc, int& httpPort, int& tcpPort) {
  proc = std::make_unique<Child>(LOCAL_SERVICE, std::vector<std::string>{}, ProcessOptions{}, dir.path(), "local");
  // "tcp=" is printed after the http line in the same write, so once it shows, both lines are
  // there for the regex.
  ASSERT_TRUE(proc->WaitOut("tcp=")) << proc->Err();
  std::smatch m;
  std::string out = proc->Out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"re(http=127\.0\.0\.1:(\d+)\ntcp=127\.0\.0\.1:(\d+))re"))) << out;
  httpPort = std::stoi(m[1]);
  tcpPort = std::stoi(m[2]);
}

std::map<std::string, std::optional<std::string>> ZentuEnv(const TempDir& dir) {
  return {{"HOME", dir.path()},
          {"ZENTU_CONFIG_DIR", dir.file("cfg")},
          {"ZENTU_STATE_DIR", dir.file("state")},
          {"ZENTU_TOKEN", "test-token"},
          {"ZENTU_NO_UPDATE_CHECK", "1"},
          // Parallel runs would fight over the inspector's default port; its tests turn it on.
          {"ZENTU_INSPECT", "off"},
          {"ZENTU_LANG", "en"},
          {"LANG", std::nullopt},
          {"LC_ALL", std::nullopt},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_STATE_HOME", std::nullopt}};
}

void WriteZentuConfig(const TempDir& dir, const std::map<std::string, const DevServer*>& remotes,
                      const std::string& defaultRemote, const std::string& extra) {
  std::filesystem::create_directories(dir.file("cfg"));
  std::string yml = "default_remote: " + defaultRemote + "\nremotes:\n";
  // The map is ordered by name, so remotes appear in name order, with extra appended after them.
  for (const auto& [name, server] : remotes) yml += server->RemoteYAML(name);
  WriteText(dir.file("cfg/config.yml"), yml + extra);
}

ProcessResult Curl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  ProcessOptions opts;
  // Requests to loopback addresses must not go through a proxy named in the environment.
  opts.env = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"no_proxy", "*"}};
  return RunProcess("/usr/bin/curl", all, opts);
}

}  // namespace zentu::testing
