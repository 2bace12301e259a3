#include "cmd/zentu/run.h"

#include "cmd/zentu/run_cloud.h"
#include "cmd/zentu/update_cmd.h"
#include "cmd/zentu/value_checks.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cancel.h"
#include "base/heap_trim.h"
#include "base/platform.h"
#include "build_config.h"
#include "client/engine.h"
#include "client/hub.h"
#include "client/keystore.h"
#include "client/sticky.h"
#include "i18n/i18n.h"
#include "inspect/inspector.h"
#include "logx/logger.h"
#include "tui/dashboard.h"
#include "tui/screen_text.h"
#include "tui/plain.h"

namespace zentu::cli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kReportEvery = 15s;
// How often the run gives memory freed after a burst of connections back to the system,
// and how much must be free for that to be worth a walk of the heap.
constexpr auto kTrimEvery = 10s;
constexpr size_t kTrimMinFree = 4 << 20;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool stickyEligible(const client::TunnelSpec& t) {
  return t.Proto == "http" && t.Subdomain.empty() && t.URL.empty() && t.CustomDomain.empty() && !t.Global;
}

// Saves the subdomain each watched tunnel receives in its first session.
void stickyWatcher(const CancelSignal& cancel, client::Hub& hub, std::map<std::string, std::string> watch) {
  while (!watch.empty()) {
    if (cancel.WaitFor(500ms)) return;
    client::Snapshot s = hub.TakeSnapshot();
    for (const auto& t : s.Tunnels) {
      auto it = watch.find(t.Name);
      if (it == watch.end() || t.URL.empty()) continue;
      std::string sub = client::SubdomainOfURL(t.URL);
      if (!sub.empty()) client::StickySet(it->second, sub);
      watch.erase(it);
    }
  }
}

// Counts running engine tasks; the run waits for them all before it ends.
class WaitGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// The run is over but the process is not: a signal sent right after the first one (a second
// Ctrl+C) must neither cancel again nor kill it while it finishes. Dropping the signal set
// would bring back the default action, so the signals are ignored from here on; they are
// blocked on this thread meanwhile so that none slips through in between.
void ignoreLateSignals(std::optional<asio::signal_set>& signals) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals.reset();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void run(client::Config config, const Common& common, std::vector<client::TunnelSpec> tunnels) {
  checkRunSettings(config, common);
  // A newer release is announced before anything else, and again after a normal end.
  std::function<void()> noticeAgain = updateNotice();

  // Remote of each tunnel, grouped per remote in list order.
  std::map<std::string, std::vector<client::TunnelSpec>> groups;
  for (auto& t : tunnels) {
    std::string remote = t.Remote;
    if (remote.empty()) remote = common.remote;
    // Each tunnel on "auto" probes anew: round-trip times change between tunnels.
    if (remote == "auto") remote = pickFastestRemote(config);
    if (remote.empty()) remote = config.DefaultRemote;
    if (remote.empty())
      die(i18n::T("chưa chọn remote: thêm bằng `zentu remote add` rồi `--remote <tên>` hoặc `zentu remote default <tên>`"));
    t.Remote = remote;
    groups[remote].push_back(t);
  }

  // The inspector's address is checked before anything starts: a wrong one is a usage error.
  auto inspectPlan = inspect::PlanListen(config.Inspect);
  if (!inspectPlan) {
    std::cout.flush();
    std::cerr << i18n::T("lỗi: ")
              << i18n::T("inspect: %s: chỉ nhận địa chỉ loopback host:port (127.0.0.1, [::1], localhost)", config.Inspect)
              << "\n";
    std::exit(2);
  }

  // Remembered subdomains.
  std::map<std::string, std::string> watch;
  for (auto& [remote, list] : groups) {
    for (auto& t : list) {
      if (!stickyEligible(t)) continue;
      std::string key = lower(remote + "|" + t.Proto + "|" + t.Addr);
      watch[t.Name] = key;
      if (common.newSub) {
        client::StickyDel(key);
        continue;
      }
      std::string sub = client::StickyGet(key);
      if (sub.empty()) continue;
      t.Subdomain = sub;
      // The name was the server's and lives in a state file: shown cleaned.
      std::cerr << i18n::T("↺ Dùng lại subdomain đã cấp cho %s: %s (thêm --new-subdomain để cấp tên mới)\n", t.Addr,
                           tui::clean(sub));
    }
  }

  // Display mode.
  std::string mode = config.UI.empty() ? "tui" : config.UI;
  if (mode == "tui" && !IsTerminal(STDOUT_FILENO)) mode = "plain";

  // Logger: a run never writes log records to standard error.
  config.Log.Stderr = false;
  auto [log, closeLog] = logx::New(config.Log, nullptr);
  std::string logPath = config.Log.FileEnabled() ? config.Log.File : "";

  // Cancellation: the first SIGINT/SIGTERM cancels; later ones are swallowed. The dashboard
  // has its own stop: after a fatal engine error it stays up with the last state until the user
  // quits, but a signal ends it.
  CancelSignal cancel;
  CancelSignal displayStop;
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::optional<asio::signal_set> signals(std::in_place, ioc, SIGINT, SIGTERM);
  std::function<void()> awaitSignal = [&] {
    signals->async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      cancel.Cancel();
      displayStop.Cancel();
      awaitSignal();
    });
  };
  awaitSignal();
  HeapTrimmer trimmer(kTrimMinFree);
  asio::steady_timer trimTimer(ioc);
  std::function<void()> trimLater = [&] {
    trimTimer.expires_after(kTrimEvery);
    trimTimer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      trimmer.Tick();
      trimLater();
    });
  };
  trimLater();

  std::vector<std::string> names;
  for (const auto& [name, list] : groups) names.push_back(name);  // std::map: sorted
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;

  auto hub = client::NewHub(joined, "", logPath);
  std::thread watcher;
  if (!watch.empty()) watcher = std::thread(stickyWatcher, std::cref(cancel), std::ref(*hub), watch);

  // Connection events of the self-hosted remotes go to the account of a signed-in cloud remote.
  std::shared_ptr<client::Telemetry> reporter = newReporter(config, joined);

  // The local inspector, on the I/O thread too. A busy address does not stop the run.
  std::unique_ptr<inspect::Inspector> inspector;
  if (!inspectPlan->off) {
    inspect::Settings is;
    is.reveal = config.InspectReveal;
    if (config.InspectBodyLimit > 0) is.bodyLimit = static_cast<size_t>(config.InspectBodyLimit);
    if (config.InspectRequests > 0) is.keep = static_cast<size_t>(config.InspectRequests);
    std::vector<client::TunnelSpec> all;
    for (const auto& [name, list] : groups) all.insert(all.end(), list.begin(), list.end());
    inspector = std::make_unique<inspect::Inspector>(ioc.get_executor(), hub, std::move(all), is);
    auto url = inspector->Listen(*inspectPlan);
    if (url) {
      hub->SetInspect(*url);
      log.Info("inspect.ready", {{"url", *url}});
      inspector->Start();
    } else {
      log.Warn("inspect.unavailable", {{"err", url.error().text()}});
      std::cerr << i18n::T("CẢNH BÁO: trình kiểm tra cục bộ không chạy: %s\n", url.error().text());
      inspector.reset();
    }
  }

  // Engines, one per remote, all on the I/O thread.
  std::mutex errMu;
  std::optional<Error> firstErr;
  WaitGroup engines;
  std::vector<std::unique_ptr<asio::cancellation_signal>> stops;
  std::vector<client::Options> options;
  for (const auto& name : names) {
    auto it = config.Remotes.find(name);
    if (it == config.Remotes.end()) die(i18n::T("remote %q chưa được khai báo"), name);
    client::Options o;
    o.RemoteName = name;
    o.Remote = it->second;
    o.Tunnels = groups[name];
    o.Hub = hub;
    o.Log = log.With("remote", name);
    o.Version = build::kVersion;
    o.LogRequests = config.LogRequests();
    o.MaskKeys = config.Log.MaskQueryKeys;
    if (inspector) o.Capture = inspector->store();
    auto token = client::LoadToken(name);
    if (!token) die("%v", token.error());
    if (o.Remote.Type == "cloud") {
      wireCloudRemote(o, *token, common);
    } else {
      o.Token = *token;
      o.Telemetry = reporter;
    }
    if (o.Remote.Insecure)
      std::cerr << i18n::T("CẢNH BÁO: remote %q dùng --insecure (không xác minh chứng chỉ server)\n", name);
    if (names.size() == 1) hub->SetServerLabel(name, o.Remote.Server);
    options.push_back(std::move(o));
  }
  for (auto& o : options) {
    stops.push_back(std::make_unique<asio::cancellation_signal>());
    engines.Add();
    asio::co_spawn(ioc, client::Run(std::move(o)),
                   asio::bind_cancellation_slot(stops.back()->slot(), [&](std::exception_ptr ep, Status st) {
                     std::optional<Error> err;
                     if (ep) {
                       try {
                         std::rethrow_exception(ep);
                       } catch (const std::exception& e) {
                         err = Error(e.what());
                       }
                     } else if (!st) {
                       err = st.error();
                     }
                     if (err) {
                       std::lock_guard lock(errMu);
                       if (!firstErr) firstErr = *err;
                     }
                     if (err) cancel.Cancel();
                     engines.Done();
                   }));
  }
  // Cancelling the run stops every engine: the signals are emitted on the I/O thread.
  cancel.OnCancel([&] {
    asio::post(ioc, [&] {
      for (auto& s : stops) s->emit(asio::cancellation_type::terminal);
    });
  });
  std::thread io([&] { ioc.run(); });
  // The reporter has its own stop: it must outlive the engines to send their last events.
  CancelSignal reporterStop;
  std::thread reporting;
  if (reporter) reporting = std::thread([&] { reporter->Run(reporterStop, kReportEvery); });

  // Display on this thread.
  if (mode == "tui") {
    tui::RunOptions opts;
    opts.noColor = common.noColor;
    (void)tui::Run(*hub, build::kVersion, displayStop, opts);
  } else if (mode == "plain" || mode == "json") {
    tui::RunPlain(cancel, *hub, std::cout, mode == "json", common.noColor);
  } else {
    while (!cancel.WaitFor(1h)) {
    }
  }

  // Shutdown: cancel, then wait for every engine; only then the reporter's last flush (at
  // most its 5 s limit), so that the engines' final events ("session.closed") go out too.
  cancel.Cancel();
  engines.Wait();
  if (inspector) inspector->Stop();
  reporterStop.Cancel();
  if (reporting.joinable()) reporting.join();
  asio::post(ioc, [&] {
    signals->cancel();
    trimTimer.cancel();
  });
  work.reset();
  io.join();
  ignoreLateSignals(signals);
  if (watcher.joinable()) watcher.join();

  std::optional<Error> err;
  {
    std::lock_guard lock(errMu);
    err = firstErr;
  }
  if (err) {
    std::cout.flush();
    // The text may carry a server's kick reason or refusal: cleaned for the terminal.
    std::string line = i18n::T("lỗi:") + " " + tui::clean(err->text()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  closeLog();
  noticeAgain();
}

}  // namespace zentu::cli
