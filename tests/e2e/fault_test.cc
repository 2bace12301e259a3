// Faults around a running zentu, all with the real executables on loopback: the server killed
// mid-transfer, the connection dropped during the handshake or the registration, control
// lines that are malformed or too long, visitors that stop reading, thousands of visitors that
// come and go, local services that never answer or answer one byte a second, and SIGTERM in
// every phase.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/proc_status.h"
#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How much a run's memory may grow while visitors stall. Under AddressSanitizer freed memory
// sits in a quarantine of up to 256 MiB first, so the bound there is that much looser.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kStallGrowthKB = (256 + 64) * 1024;
#else
constexpr long kStallGrowthKB = 48 * 1024;
#endif

long openFiles(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A local service on 127.0.0.1 that misbehaves: Mute accepts and never reads or answers;
// Drip reads the request head and then sends a 30-byte answer one byte per second.
class BadService {
 public:
  enum class Kind { Mute, Drip };
  explicit BadService(Kind kind) : kind_(kind) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    threads_.emplace_back([this] { acceptLoop(); });
  }
  ~BadService() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    close(fd_);
    for (int c : conns_) close(c);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      if (kind_ == Kind::Drip) threads_.emplace_back([this, c] { drip(c); });
    }
  }
  void drip(int c) {
    std::string head;
    char buf[4096];
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n";
    if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    for (int i = 0; i < 30 && !stop_; ++i) {
      if (send(c, "d", 1, MSG_NOSIGNAL) < 0) return;
      for (int t = 0; t < 10 && !stop_; ++t) std::this_thread::sleep_for(100ms);
    }
  }

  Kind kind_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
};

class Fault : public TunnelTest {
 protected:
  std::unique_ptr<Child> z;
  std::string host;

  void StartHTTP(const std::string& sub) {
    z = Zentu({"http", std::to_string(localHTTP), "--ui", "json", "--subdomain", sub});
    std::string url = WaitURL(*z);
    ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
    host = HostOf(url);
  }

  // Waits until the last status line printed is `status`.
  bool WaitStatus(const std::string& status, std::chrono::milliseconds limit = 20s) {
    return Child::WaitFor(
        [&] {
          std::string out = z->Out();
          size_t at = out.rfind("status: ");
          return at != std::string::npos && out.compare(at, 8 + status.size(), "status: " + status) == 0;
        },
        limit);
  }

  // The registration_held event of the server, null while there is none.
  nlohmann::json heldRegistration() const {
    std::istringstream events(server.AdminGet("/events"));
    for (std::string line; std::getline(events, line);) {
      auto ev = nlohmann::json::parse(line, nullptr, false);
      if (ev.is_object() && ev.value("event", "") == "registration_held") return ev;
    }
    return nullptr;
  }

  // The names of the server's tunnels, when it has exactly one client; a marker otherwise.
  std::vector<std::string> tunnelsOnServer() const {
    auto state = nlohmann::json::parse(server.AdminGet("/state"));
    if (state["clients"].size() != 1) return {std::to_string(state["clients"].size()) + " clients"};
    std::vector<std::string> names;
    for (const auto& t : state["clients"][0]["tunnels"]) names.push_back(t["name"]);
    return names;
  }

  // How many times zentu announced the tunnel.
  int tunnelLines(const std::string& name) const {
    std::string out = z->Out(), line = "\"tunnel " + name + ": ";
    int count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    return count;
  }

  // A request through the tunnel answers, within a second or two unless told otherwise.
  void ExpectServes(std::chrono::seconds limit = 3s) {
    auto start = Clock::now();
    EXPECT_EQ(Visit(host, "/1k").out, std::string(1024, 'x'));
    EXPECT_LT(Clock::now() - start, limit);
  }
};

TEST_F(Fault, ServerKilledMidTransferAndRestarted) {
  StartHTTP("killed");
  // A slow download is in flight when the server dies without a word.
  auto download = std::async(std::launch::async, [&] {
    return Visit(host, "/bytes/50000000", {"--limit-rate", "2M", "-o", "/dev/null", "-w", "%{size_download}"});
  });
  std::this_thread::sleep_for(1s);
  server.Kill();
  auto cut = download.get();
  EXPECT_LT(std::stoll(cut.out.empty() ? "0" : cut.out), 50000000LL);
  ASSERT_TRUE(WaitStatus("reconnecting")) << z->Out();
  server.Start();
  ASSERT_TRUE(WaitStatus("online")) << z->Out() << z->Err();
  ExpectServes();
  EXPECT_TRUE(z->Running());
}

TEST_F(Fault, ConnectionDroppedDuringTheHandshake) {
  // The first hello is held; the connection is dropped while zentu waits for its answer.
  server.Admin("/stall-hello?ms=5000&count=1");
  z = Zentu({"http", std::to_string(localHTTP), "--ui", "json", "--subdomain", "dropped"});
  ASSERT_TRUE(Child::WaitFor([&] { return server.AdminGet("/events").find("\"hello\"") != std::string::npos; }, 20s));
  server.Admin("/drop-all");
  std::string url = WaitURL(*z, 30s);
  ASSERT_FALSE(url.empty()) << z->Out() << z->Err();
  host = HostOf(url);
  ExpectServes();
}

// Registration is held by the server and the connection dropped while zentu waits for the
// reply: with one tunnel, and with two where the first already got its reply. zentu comes
// back with the names it asked for, and neither side keeps a stale or doubled tunnel.
TEST_F(Fault, ConnectionDroppedDuringRegistration) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // tunnels of the run, also their subdomains
  };
  const Case cases[] = {{"one tunnel", {"held"}}, {"second of two held", {"first", "second"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.names.size();
    std::string tunnels = "tunnels:\n";
    for (const auto& name : c.names)
      tunnels += "  " + name + ":\n    addr: \"" + std::to_string(localHTTP) + "\"\n    subdomain: " + name + "\n";
    WriteZentuConfig(dir, {{"local", &server}}, "local", tunnels);
    server.Admin("/stall-registration?ms=30000&count=1&nth=" + std::to_string(n));
    std::vector<std::string> args = {"start", "--ui", "json"};
    args.insert(args.begin() + 1, c.names.begin(), c.names.end());
    z = Zentu(args, "zentu-" + c.names[0]);

    // The last tunnel's registration is held; the ones before it are registered.
    nlohmann::json held;
    ASSERT_TRUE(Child::WaitFor([&] { return !(held = heldRegistration()).is_null(); }, 20s)) << z->Err();
    EXPECT_EQ(held["data"]["name"], c.names.back());
    EXPECT_EQ(tunnelsOnServer(), std::vector<std::string>(c.names.begin(), c.names.end() - 1));
    server.Admin("/drop-all");

    // The loss is seen at once, not when the wait for the reply times out (15 s), and zentu
    // is back after its first back-off (1 to 1.5 s).
    auto dropped = Clock::now();
    ASSERT_TRUE(Child::WaitFor([&] { return tunnelLines(c.names.back()) > 0; }, 30s)) << z->Out() << z->Err();
    EXPECT_LT(Clock::now() - dropped, 10s);
    ASSERT_TRUE(WaitStatus("online")) << z->Out();
    for (const auto& name : c.names) {
      EXPECT_EQ(tunnelLines(name), 1) << z->Out();
      host = name + "." + server.domain;
      ExpectServes();
    }
    // One client on the server, holding each tunnel once: none is left of the dropped session.
    EXPECT_EQ(tunnelsOnServer(), c.names) << server.AdminGet("/state");
    EXPECT_TRUE(z->Running());
    z->Signal(SIGTERM);
    EXPECT_EQ(z->Wait(10s), 0);
    server.Admin("/reset");
    server.Admin("/events/clear");
  }
}

TEST_F(Fault, MalformedAndOversizedControlLines) {
  StartHTTP("lines");
  // Lines that are not JSON, not envelopes, or carry records of the wrong shape are ignored.
  for (const char* line : {"not json at all\n", "[1,2,3]\n", "{\"type\":7}\n", "{\"type\":\"tunnel_closed\",\"data\":7}\n",
                           "{\"type\":\"tunnel_reply\",\"data\":{\"ok\":\"yes\"}}\n", "\xff\xfe\n", "\n"})
    server.Admin("/send-line", line);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(z->Running());
  ExpectServes();

  // A line longer than any control line may be ends the session; zentu comes back.
  server.Admin("/send-line?oversized=200000");
  ASSERT_TRUE(WaitStatus("reconnecting")) << z->Out();
  ASSERT_TRUE(WaitStatus("online")) << z->Out() << z->Err();
  ExpectServes();
  EXPECT_TRUE(z->Running());
}

TEST_F(Fault, VisitorsThatStopReadingDoNotGrowMemory) {
  StartHTTP("stalled");
  ExpectServes();
  long before = ProcStatusKB(z->pid(), "VmRSS");
  // Eight visitors ask for 100 MB each and never read: the windows fill and everything waits.
  std::vector<std::unique_ptr<RawConn>> stuck;
  for (int i = 0; i < 8; ++i) {
    stuck.push_back(std::make_unique<RawConn>(server.HTTPPort()));
    stuck.back()->Send("GET /bytes/100000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  }
  std::this_thread::sleep_for(3s);
  long during = ProcStatusKB(z->pid(), "VmRSS");
  EXPECT_LT(during - before, kStallGrowthKB) << "VmRSS grew from " << before << " to " << during << " KiB";
  // Other visitors still get through.
  ExpectServes();
  stuck.clear();
  ExpectServes();
}

TEST_F(Fault, ThousandsOfVisitorsComeAndGoAtRandom) {
  StartHTTP("crowd");
  ExpectServes();
  std::this_thread::sleep_for(500ms);
  long filesBefore = openFiles(z->pid());
  std::mt19937 rng(20261216);
  const std::string get = "GET /1k HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  const std::string big = "GET /bytes/5000000 HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < 2000; ++i) {
    conns.push_back(std::make_unique<RawConn>(server.HTTPPort()));
    switch (rng() % 4) {
      case 0: break;                                              // says nothing
      case 1: conns.back()->Send(get.substr(0, rng() % get.size())); break;  // half a request
      case 2: conns.back()->Send(big); break;                    // a download nobody reads
      case 3: conns.back()->Send(get); break;                    // a whole request
    }
    // Now and then a random earlier one goes away.
    if (rng() % 3 == 0) {
      size_t at = rng() % conns.size();
      conns[at].reset();
    }
  }
  std::shuffle(conns.begin(), conns.end(), rng);
  for (auto& c : conns) c.reset();
  EXPECT_TRUE(z->Running());
  // The server and the local service are still busy with the crowd's leftovers for a moment.
  ExpectServes(15s);
  // Every local connection and stream of the crowd is let go again.
  EXPECT_TRUE(Child::WaitFor([&] { return openFiles(z->pid()) <= filesBefore + 20; }, 20s))
      << openFiles(z->pid()) << " files open, " << filesBefore << " before";
}

TEST_F(Fault, StalledLocalServicesHoldUpNothing) {
  BadService mute(BadService::Kind::Mute), drip(BadService::Kind::Drip);
  WriteZentuConfig(dir, {{"local", &server}}, "local",
                   "tunnels:\n"
                   "  good:\n    addr: \"" + std::to_string(localHTTP) + "\"\n    subdomain: good\n"
                   "  mute:\n    addr: " + mute.Addr() + "\n    subdomain: mute\n"
                   "  drip:\n    addr: " + drip.Addr() + "\n    subdomain: drip\n");
  z = Zentu({"start", "good", "mute", "drip", "--ui", "json"});
  ASSERT_TRUE(Child::WaitFor([&] { return z->Out().find("tunnel drip") != std::string::npos &&
                                          z->Out().find("tunnel mute") != std::string::npos &&
                                          z->Out().find("tunnel good") != std::string::npos; }, 20s))
      << z->Out() << z->Err();
  host = "good." + server.domain;

  std::vector<std::unique_ptr<RawConn>> waiting;
  for (int i = 0; i < 5; ++i)
    for (const char* sub : {"mute.", "drip."}) {
      waiting.push_back(std::make_unique<RawConn>(server.HTTPPort()));
      waiting.back()->Send(std::string("GET / HTTP/1.1\r\nHost: ") + sub + server.domain + "\r\n\r\n");
    }
  ASSERT_TRUE(Child::WaitFor([&] { return mute.accepted() >= 5 && drip.accepted() >= 5; }, 10s));
  for (int i = 0; i < 5; ++i) ExpectServes();
  // The dripping answer arrives byte by byte while the others go on.
  std::string dripped = waiting[1]->ReadUntil("ddd", 10s);
  EXPECT_NE(dripped.find("200 OK"), std::string::npos) << dripped;

  auto start = Clock::now();
  z->Signal(SIGTERM);
  EXPECT_EQ(z->Wait(10s), 0);
  EXPECT_LT(Clock::now() - start, 5s);
}

// SIGTERM in each phase of a run and the exit status it must give. Before the run has set up
// its signal handling (the first milliseconds) the default action may still end the process.
TEST_F(Fault, SigtermInEveryPhase) {
  struct Case {
    const char* phase;
    std::set<int> statuses;
  };
  const Case cases[] = {
      {"setting up", {0, 128 + SIGTERM}},
      {"connecting", {0}},
      {"online", {0}},
      {"reconnecting", {0}},
      {"shutting down", {0}},
  };
  BadService mute(BadService::Kind::Mute);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const std::string phase = c.phase;
    server.Admin("/events/clear");
    if (phase == "connecting") server.Admin("/stall-hello?ms=20000&count=1");
    std::string sub = "phase" + std::to_string(&c - cases);
    z = Zentu({"http", phase == "shutting down" ? mute.Addr() : std::to_string(localHTTP), "--ui", "json",
               "--subdomain", sub},
              "zentu-" + sub);
    if (phase == "connecting") {
      // The hello has arrived and is held: zentu waits for its answer.
      ASSERT_TRUE(Child::WaitFor([&] { return server.AdminGet("/events").find("\"hello\"") != std::string::npos; }, 10s))
          << z->Err();
    } else if (phase != "setting up") {
      ASSERT_FALSE(WaitURL(*z).empty()) << z->Out() << z->Err();
    }
    std::unique_ptr<RawConn> visitor;
    if (phase == "reconnecting") {
      server.Kill();
      ASSERT_TRUE(WaitStatus("reconnecting")) << z->Out();
    } else if (phase == "shutting down") {
      // A request the local service never answers is in flight; a second signal arrives
      // while the first one's shutdown runs.
      visitor = std::make_unique<RawConn>(server.HTTPPort());
      visitor->Send("GET / HTTP/1.1\r\nHost: " + sub + "." + server.domain + "\r\n\r\n");
      ASSERT_TRUE(Child::WaitFor([&] { return mute.accepted() >= 1; }, 10s));
    }
    auto start = Clock::now();
    z->Signal(SIGTERM);
    if (phase == "shutting down") {
      std::this_thread::sleep_for(20ms);
      z->Signal(SIGTERM);
    }
    auto status = z->Wait(10s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(c.statuses.count(*status)) << "exit status " << *status << "\n" << z->Err();
    EXPECT_LT(Clock::now() - start, 5s);
    if (phase == "reconnecting") server.Start();
    server.Admin("/reset");
  }
}

}  // namespace
}  // namespace zentu::testing
