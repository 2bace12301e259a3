/*
 * Implements the tunnel fixture and a raw TCP client. SetUp starts the local service, which fills
 * local, localHTTP and localTCP, then writes a client config whose remote "local" is the dev
 * server. Zentu launches the client with that environment, WaitURL and HostOf/PortOf take the
 * public address from its output, and Visit sends requests through the dev server's HTTP listener.
 * RawConn keeps one loopback socket and a growing buffer, so each read returns everything received
 * since connecting.
 */
#include "tunnel_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace zentu::testing {

void TunnelTest::SetUp() {
  // ASSERT_NO_FATAL_FAILURE ends SetUp if the service failed to start, so no config is written
  // without it.
  ASSERT_NO_FATAL_FAILURE(StartLocalService(dir, local, localHTTP, localTCP));
  WriteZentuConfig(dir, {{"local", &server}}, "local");
}

std::unique_ptr<Child> TunnelTest::Zentu(const std::vector<std::string>& args, const std::string& name,
                                         const std::string& cwd) {
  ProcessOptions opts;
  opts.env = ZentuEnv(dir);
  opts.cwd = cwd;
  return std::make_unique<Child>(ZENTU_BIN, args, opts, dir.path(), name);
}

std::string TunnelTest::WaitURL(const Child& z, std::chrono::milliseconds timeout) {
  // The capture group is the URL; the static regex is compiled once.
  static const std::regex tunnelLine(R"(tunnel \S+: (\S+) → )");
  return z.WaitOutGroup(tunnelLine, timeout);
}

std::string TunnelTest::HostOf(const std::string& url) {
  std::string rest = url.substr(url.find("//") + 2);
  return rest.substr(0, rest.find(':'));
}

int TunnelTest::PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

ProcessResult TunnelTest::Visit(const std::string& host, const std::string& path, std::vector<std::string> extra) const {
  // The Host header picks the tunnel on the shared listener; the URL goes after any extra curl
  // options.
  extra.insert(extra.begin(), {"-H", "Host: " + host});
  extra.push_back("http://" + server.http + path);
  return Curl(extra);
}

std::vector<std::string> TunnelTest::RequestLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    // A last line without a newline is still checked.
    std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line.find("\"method\":") != std::string::npos) lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

RawConn::RawConn(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
}

RawConn::~RawConn() {
  if (fd_ >= 0) close(fd_);
}

void RawConn::Send(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; short sends loop until
    // every byte is out.
    ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

// Half-close: the peer sees end of input while replies can still be read.
void RawConn::CloseWrite() { shutdown(fd_, SHUT_WR); }

std::string RawConn::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // An empty text never matches, so reading ends only on timeout, peer close or error, which is
  // how ReadToEnd works.
  while (text.empty() || buffered_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // Waits at most the time left; a timeout or poll error ends reading and returns what is
    // buffered.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    buffered_.append(buf, static_cast<size_t>(n));
  }
  return buffered_;
}

std::string RawConn::ReadToEnd(std::chrono::milliseconds timeout) { return ReadUntil("", timeout); }

}  // namespace zentu::testing
