/*
 * Builds the cloud test setup in order: StartServer runs the dev server and the local service,
 * SignIn writes the config and logs in, and then Run, Start, WaitURL and Visit drive zentu against
 * them. Every zentu run takes its environment and working directory from Options, so all share the
 * config and state under dir.
 */
#include "cloud_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

namespace zentu::testing {

void CloudTest::StartServer(std::vector<std::string> extra) {
  // Port 0 lets the kernel pick a free port for the fake control plane; the chosen address comes
  // back through the ready file.
  extra.insert(extra.begin(), {"--cloud", "127.0.0.1:0"});
  server = std::make_unique<DevServer>(dir, "devserver", extra);
  int localTCP = 0;
  // The TCP port of the local service is read here but not kept by this fixture.
  ASSERT_NO_FATAL_FAILURE(StartLocalService(dir, local, localHTTP, localTCP));
}

void CloudTest::SignIn(const std::string& extraYAML) {
  WriteZentuConfig(dir, {{"local", server.get()}}, "local", extraYAML);
  auto login = Run({"login", "--api", "http://" + server->cloud, "--no-browser", "--edge-fingerprint",
                    server->fingerprint});
  ASSERT_EQ(login.status, 0) << login.err;
  auto creds = nlohmann::json::parse(ReadText(dir.file("cfg/credentials.json")));
  // After login the credentials file also gets the token the dev server accepts for "local", since
  // Options removes ZENTU_TOKEN.
  creds["local"] = "test-token";
  WriteText(dir.file("cfg/credentials.json"), creds.dump());
}

ProcessOptions CloudTest::Options() const {
  ProcessOptions o;
  o.env = ZentuEnv(dir);
  o.env["ZENTU_TOKEN"] = std::nullopt;
  o.cwd = dir.path();
  return o;
}

ProcessResult CloudTest::Run(const std::vector<std::string>& args) const { return RunProcess(ZENTU_BIN, args, Options()); }

std::unique_ptr<Child> CloudTest::Start(const std::vector<std::string>& args, const std::string& name) const {
  return std::make_unique<Child>(ZENTU_BIN, args, Options(), dir.path(), name);
}

std::string CloudTest::WaitURL(const Child& z, std::chrono::milliseconds timeout) {
  static const std::regex tunnelLine(R"(tunnel \S+: (http://\S+) → )");
  return z.WaitOutGroup(tunnelLine, timeout);
}

ProcessResult CloudTest::Visit(const std::string& url, const std::string& path) const {
  std::string rest = url.substr(url.find("//") + 2);
  return Curl({"-H", "Host: " + rest.substr(0, rest.find(':')), "http://" + server->http + path});
}

std::string CloudTest::ClosedAddr() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 picks a free port, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  closedPorts_.push_back(fd);  // bound without listening: a connect is refused
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

CloudTest::~CloudTest() {
  for (int fd : closedPorts_) close(fd);
}

}  // namespace zentu::testing
