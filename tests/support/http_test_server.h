// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: fixed answers per path,
// redirects, endless and cut-short bodies, and connections that are never answered. Each
// connection runs on its own thread; the destructor stops and joins them all. A `wrap` hook
// turns an accepted socket into another stream (the TLS tests use it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentu::testing {

// The byte stream of one accepted connection.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual long read(char* buf, size_t n) = 0;  // <= 0: closed or failed
  virtual bool write(const std::string& data) = 0;
};

// The stream does not close its descriptor; serve closes it.
class PlainStream : public ServerStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  long read(char* buf, size_t n) override { return ::recv(fd_, buf, n, 0); }
  bool write(const std::string& data) override {
    size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL turns a closed client into an error return rather than SIGPIPE. The loop
      // resends what a partial send left.
      ssize_t w = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

 private:
  int fd_;
};

struct Route {
  enum class Mode {
    Whole,    // status, headers and body, then close
    Endless,  // the body repeated until the client goes away
    Short,    // announces twice the body's length, sends the body, closes
    Stall,    // reads the request and never answers
    Echo,     // answers 200 with the raw request (head and body) as the body
  };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Whole;
};

class HttpTestServer {
 public:
  using Wrap = std::function<std::unique_ptr<ServerStream>(int fd)>;

  // The zeroed address has port 0, so the kernel picks one and getsockname reads it back.
  explicit HttpTestServer(Wrap wrap = nullptr) : wrap_(std::move(wrap)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("test server: cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Stopping the accept loop first means no thread is added to conns_ during the joins. Shutting
  // down open sockets ends handlers blocked in reads or endless writes.
  ~HttpTestServer() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();
    ::close(listen_);
  }

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  // Paths requested so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stop_.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // open_ and conns_ are shared with serve and the destructor.
      std::lock_guard lock(mu_);
      open_.push_back(fd);
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // If wrap_ returns null, nothing is handled, but the descriptor is still closed.
    std::unique_ptr<ServerStream> s = wrap_ ? wrap_(fd) : std::make_unique<PlainStream>(fd);
    if (s) handle(*s);
    s.reset();
    // Closing and erasing under the lock keeps open_ to descriptors that are still open while the
    // destructor walks it.
    std::lock_guard lock(mu_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(open_, fd);
  }

  void handle(ServerStream& s) {
    std::string req;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = req.find("\r\n\r\n")) == std::string::npos) {
      long n = s.read(buf, sizeof buf);
      // A head over 64 KiB, or a closed connection, ends the request without an answer.
      if (n <= 0 || req.size() > (64 << 10)) return;
      req.append(buf, static_cast<size_t>(n));
    }
    size_t bodyLen = 0;
    // The search ignores case and counts only inside the head. 17 is the length of
    // "\r\ncontent-length:", and stoul skips the spaces after it.
    if (size_t cl = lowerCopy(req).find("\r\ncontent-length:"); cl != std::string::npos && cl < headEnd)
      bodyLen = std::stoul(req.substr(cl + 17));
    while (req.size() < headEnd + 4 + bodyLen) {
      long n = s.read(buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    // The target lies between the first two spaces; the query is dropped both for route lookup and
    // in requests().
    std::string target = req.substr(req.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    std::string path = target.substr(0, target.find('?'));
    Route r;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(path);
      auto it = routes_.find(path);
      if (it == routes_.end()) r = Route{404, "not found\n", {}, Route::Mode::Whole};
      else r = it->second;
    }
    if (r.mode == Route::Mode::Echo) r.body = req;
    // A stalled request is read until the client closes or the destructor shuts the socket down.
    if (r.mode == Route::Mode::Stall) {
      while (!stop_ && s.read(buf, sizeof buf) > 0) {
      }
      return;
    }
    // Every answer closes the connection. Endless has no length header, so its body ends only when
    // the connection closes.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    if (r.mode == Route::Mode::Whole || r.mode == Route::Mode::Echo)
      head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    // Example: a 5-byte body is announced as 10 bytes, so the client sees the connection close
    // early.
    if (r.mode == Route::Mode::Short) head += "Content-Length: " + std::to_string(r.body.size() * 2) + "\r\n";
    if (!s.write(head + "\r\n")) return;
    if (r.mode == Route::Mode::Endless) {
      while (!stop_ && s.write(r.body)) {
      }
      return;
    }
    s.write(r.body);
  }

  static std::string lowerCopy(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  Wrap wrap_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<int> open_;
  std::vector<std::thread> conns_;
};

}  // namespace zentu::testing
