// Benchmark of the multiplexer over TLS 1.3 on loopback, client and server each on its
// own thread (as two processes would be):
//   1. bulk: one stream carrying a large transfer, against plain TLS connections in the
//      same run (the library's TLS stream and the multiplexer's own TlsConn; median of 5
//      runs each);
//   2. fairness: 100 streams writing at once, each stream's share against the mean;
//   3. memory: heap and resident memory of 10,000 idle streams (both sessions).
// It prints figures and ratios; it never fails.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "loopback.h"
#include "yamux/session.h"
#include "yamux/tls_transport.h"

namespace zentu::yamux::bench {
namespace {

namespace asio = boost::asio;
using test::TlsStream;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kBulkBytes = 512u << 20;
constexpr int kRuns = 5;
constexpr int kFairStreams = 100;
constexpr auto kFairTime = std::chrono::seconds(2);
constexpr int kIdleStreams = 10000;

// Two io_contexts, each run by its own thread for the benchmark's lifetime.
struct Sides {
  asio::io_context client, server;
  // Made by Start(): the TLS handshakes before it run the contexts until they run dry.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> g1, g2;
  std::thread t1, t2;
  asio::ssl::context clientCtx{asio::ssl::context::tls_client}, serverCtx{asio::ssl::context::tls_server};

  Sides() { test::MakeTlsContexts(clientCtx, serverCtx); }
  void Start() {
    g1.emplace(client.get_executor());
    g2.emplace(server.get_executor());
    t1 = std::thread([this] { client.run(); });
    t2 = std::thread([this] { server.run(); });
  }
  ~Sides() {
    g1.reset();
    g2.reset();
    client.stop();
    server.stop();
    if (t1.joinable()) t1.join();
    if (t2.joinable()) t2.join();
  }
};

// Runs a coroutine on io and returns a future of its end.
std::future<void> Spawn(asio::io_context& io, asio::awaitable<void> co) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  asio::co_spawn(io, std::move(co), [done](std::exception_ptr e) {
    if (e) {
      done->set_exception(e);
    } else {
      done->set_value();
    }
  });
  return f;
}

template <class WriteStream>
asio::awaitable<void> Send(WriteStream& s, std::size_t total) {
  std::vector<uint8_t> buf(64 * 1024, 'b');
  while (total > 0) {
    std::size_t n = std::min(total, buf.size());
    auto [ec, w] = co_await asio::async_write(s, asio::buffer(buf.data(), n), kTuple);
    if (ec) throw boost::system::system_error(ec);
    total -= n;
  }
}

template <class ReadStream>
asio::awaitable<void> Receive(ReadStream& s, std::size_t total, Clock::time_point* end) {
  std::vector<uint8_t> buf(64 * 1024);
  std::size_t got = 0;
  while (got < total) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    got += n;
    if (ec) break;
  }
  *end = Clock::now();
}

// The same over the multiplexer's own TLS connection: records are made and sent per 64 KiB.
asio::awaitable<void> Send(TlsConn& c, std::size_t total) {
  std::vector<uint8_t> buf(64 * 1024, 'b');
  while (total > 0) {
    std::size_t n = std::min(total, buf.size());
    if (auto ec = c.Encrypt(buf.data(), n)) throw boost::system::system_error(ec);
    if (auto ec = co_await c.Send()) throw boost::system::system_error(ec);
    total -= n;
  }
}

asio::awaitable<void> Receive(TlsConn& c, std::size_t total, Clock::time_point* end) {
  std::vector<uint8_t> buf(64 * 1024);
  std::size_t got = 0;
  while (got < total) {
    auto r = co_await c.ReadSome(asio::buffer(buf));
    got += r.n;
    if (r.ec) break;
  }
  *end = Clock::now();
}

// CPU time of the whole process (both io threads), which contention from other programs
// changes far less than wall time.
double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

struct Rate {
  double mibps;       // wall clock
  double cpuPerGiB;   // CPU seconds per GiB moved
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MiBps(std::size_t bytes, Clock::duration d) { return bytes / 1048576.0 / std::chrono::duration<double>(d).count(); }

// Times one transfer of kBulkBytes from the client side to the server side.
template <class Out, class In>
Rate TimeBulk(Sides& sides, Out& out, In& in) {
  Clock::time_point end;
  double cpu0 = CpuSeconds();
  auto start = Clock::now();
  auto rx = Spawn(sides.server, Receive(in, kBulkBytes, &end));
  auto tx = Spawn(sides.client, Send(out, kBulkBytes));
  tx.get();
  rx.get();
  return Rate{MiBps(kBulkBytes, end - start), (CpuSeconds() - cpu0) / (kBulkBytes / 1073741824.0)};
}

Rate PlainTlsRun() {
  Sides sides;
  auto [a, b] = test::TlsPair(sides.client, sides.server, sides.clientCtx, sides.serverCtx);
  sides.Start();
  return TimeBulk(sides, a, b);
}

// The same transfer over the multiplexer's own TLS connection, without the multiplexer.
Rate PlainTlsConnRun() {
  Sides sides;
  auto [a, b] = test::TlsConnPair(sides.client, sides.server, sides.clientCtx, sides.serverCtx);
  sides.Start();
  Rate r = TimeBulk(sides, *a, *b);
  // The connections belong to their io threads: they are dropped there.
  std::promise<void> c1, c2;
  asio::post(sides.client, [&, conn = std::move(a)]() mutable { conn.reset(); c1.set_value(); });
  asio::post(sides.server, [&, conn = std::move(b)]() mutable { conn.reset(); c2.set_value(); });
  c1.get_future().get();
  c2.get_future().get();
  return r;
}

struct SessionPair {
  std::shared_ptr<Session> client, server;
};

SessionPair OverTls(Sides& sides) {
  auto [a, b] = test::TlsConnPair(sides.client, sides.server, sides.clientCtx, sides.serverCtx);
  SessionPair p;
  p.client = Session::Client(MakeTlsTransport(std::move(a))).value();
  p.server = Session::Server(MakeTlsTransport(std::move(b))).value();
  return p;
}

// Runs fn on io's thread and waits for it.
void OnThread(asio::io_context& io, const std::function<void()>& fn) {
  std::promise<void> done;
  asio::post(io, [&] {
    fn();
    done.set_value();
  });
  done.get_future().get();
}

// Sessions and streams belong to their io thread: they are closed and dropped there.
void Close(Sides& sides, SessionPair& p, std::vector<std::shared_ptr<Stream>>& outs,
           std::vector<std::shared_ptr<Stream>>& ins) {
  OnThread(sides.client, [&] {
    outs.clear();
    p.client->Close();
    p.client.reset();
  });
  OnThread(sides.server, [&] {
    ins.clear();
    p.server->Close();
    p.server.reset();
  });
}

Rate YamuxRun() {
  Sides sides;
  SessionPair p = OverTls(sides);
  sides.Start();
  std::shared_ptr<Stream> out, in;
  auto accept = [&]() -> asio::awaitable<void> { in = (co_await p.server->Accept()).value(); };
  auto accepted = Spawn(sides.server, accept());
  Spawn(sides.client, [&]() -> asio::awaitable<void> { out = (co_await p.client->Open()).value(); }()).get();
  accepted.get();
  Rate r = TimeBulk(sides, *out, *in);
  std::vector<std::shared_ptr<Stream>> outs{std::move(out)}, ins{std::move(in)};
  Close(sides, p, outs, ins);
  return r;
}

void Bulk() {
  std::vector<double> plain, mux, plainCpu, muxCpu, own, ownCpu;
  for (int i = 0; i < kRuns; ++i) {
    Rate a = PlainTlsRun(), b = YamuxRun(), c = PlainTlsConnRun();
    plain.push_back(a.mibps);
    plainCpu.push_back(a.cpuPerGiB);
    own.push_back(c.mibps);
    ownCpu.push_back(c.cpuPerGiB);
    mux.push_back(b.mibps);
    muxCpu.push_back(b.cpuPerGiB);
  }
  double p = Median(plain), m = Median(mux), pc = Median(plainCpu), mc = Median(muxCpu);
  std::printf("bulk, one stream, %zu MiB over TLS 1.3 (median of %d)\n", kBulkBytes >> 20, kRuns);
  double o = Median(own), oc = Median(ownCpu);
  std::printf("  plain TLS (library stream)   %8.1f MiB/s   %5.2f CPU s/GiB\n", p, pc);
  std::printf("  plain TLS (TlsConn)          %8.1f MiB/s   %5.2f CPU s/GiB\n", o, oc);
  std::printf("  yamux over TlsConn           %8.1f MiB/s   %5.2f CPU s/GiB\n", m, mc);
  std::printf("  yamux / library stream       %8.1f %%        %5.1f %% CPU efficiency   (target >= 80 %%)\n", 100.0 * m / p,
              100.0 * pc / mc);
  std::printf("  yamux / TlsConn              %8.1f %%        %5.1f %% CPU efficiency\n", 100.0 * m / o, 100.0 * oc / mc);
}

void Fairness() {
  Sides sides;
  SessionPair p = OverTls(sides);
  sides.Start();
  std::vector<std::shared_ptr<Stream>> outs(kFairStreams), ins(kFairStreams);
  std::vector<std::atomic<std::size_t>> got(kFairStreams);
  std::atomic<bool> stop{false};

  auto acceptAll = [&]() -> asio::awaitable<void> {
    for (auto& s : ins) s = (co_await p.server->Accept()).value();
  };
  auto accepted = Spawn(sides.server, acceptAll());
  Spawn(sides.client, [&]() -> asio::awaitable<void> {
    for (auto& s : outs) s = (co_await p.client->Open()).value();
  }()).get();
  accepted.get();

  auto writer = [&](Stream& s) -> asio::awaitable<void> {
    std::vector<uint8_t> buf(32 * 1024, 'f');
    while (!stop) {
      auto [ec, n] = co_await asio::async_write(s, asio::buffer(buf), kTuple);
      if (ec) break;
    }
    s.CloseWrite();
  };
  auto reader = [&](Stream& s, std::atomic<std::size_t>& count) -> asio::awaitable<void> {
    std::vector<uint8_t> buf(32 * 1024);
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      if (!stop) count += n;
      if (ec) break;
    }
  };
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kFairStreams; ++i) {
    tasks.push_back(Spawn(sides.server, reader(*ins[i], got[i])));
    tasks.push_back(Spawn(sides.client, writer(*outs[i])));
  }
  std::this_thread::sleep_for(kFairTime);
  stop = true;
  for (auto& t : tasks) t.get();

  double sum = 0, worst = 0;
  std::size_t lo = SIZE_MAX, hi = 0;
  for (auto& g : got) {
    sum += g;
    lo = std::min<std::size_t>(lo, g);
    hi = std::max<std::size_t>(hi, g);
  }
  double mean = sum / kFairStreams;
  for (auto& g : got) worst = std::max(worst, std::fabs(g - mean) / mean);
  std::printf("fairness, %d streams writing for %lld s over TLS 1.3\n", kFairStreams, (long long)kFairTime.count());
  std::printf("  total %.1f MiB/s; per stream mean %.2f MiB, min %.2f, max %.2f\n",
              sum / 1048576.0 / std::chrono::duration<double>(kFairTime).count(), mean / 1048576.0, lo / 1048576.0,
              hi / 1048576.0);
  std::printf("  largest deviation from the mean %.1f %%   (target <= 25 %%)\n", 100.0 * worst);
  Close(sides, p, outs, ins);
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

void IdleMemory() {
  Sides sides;
  SessionPair p = OverTls(sides);
  sides.Start();
  std::vector<std::shared_ptr<Stream>> outs(kIdleStreams), ins(kIdleStreams);
  malloc_trim(0);
  std::size_t heap0 = mallinfo2().uordblks, rss0 = ResidentBytes();
  auto acceptAll = [&]() -> asio::awaitable<void> {
    for (auto& s : ins) s = (co_await p.server->Accept()).value();
  };
  auto acc = Spawn(sides.server, acceptAll());
  Spawn(sides.client, [&]() -> asio::awaitable<void> {
    for (auto& s : outs) s = (co_await p.client->Open()).value();
  }()).get();
  acc.get();
  Spawn(sides.client, [&]() -> asio::awaitable<void> { (void)co_await p.client->Ping(); }()).get();
  std::size_t heap1 = mallinfo2().uordblks, rss1 = ResidentBytes();
  std::printf("memory, %d idle streams (opened, accepted, no data), both sessions in this process\n", kIdleStreams);
  std::printf("  heap in use  +%.2f MiB (%.0f bytes per stream per side)\n", (heap1 - heap0) / 1048576.0,
              double(heap1 - heap0) / kIdleStreams / 2);
  std::printf("  resident     +%.2f MiB   (target < 30 MiB)\n", (double(rss1) - double(rss0)) / 1048576.0);
  Close(sides, p, outs, ins);
}

}  // namespace
}  // namespace zentu::yamux::bench

// With arguments, runs only the named parts: bulk, fairness, memory.
int main(int argc, char** argv) {
  using namespace zentu::yamux::bench;
  auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
  };
  if (wanted("bulk")) Bulk();
  if (wanted("fairness")) Fairness();
  if (wanted("memory")) IdleMemory();
}
