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
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "base/cancel.h"
#include "base/heap_trim.h"
#include "base/platform.h"
#include "build_config.h"
#include "client/config/keystore.h"
#include "client/config/sticky.h"
#include "client/core/hub.h"
#include "client/tunnel/engine.h"
#include "i18n/i18n.h"
#include "inspect/inspector.h"
#include "logx/logger.h"
#include "tui/dashboard.h"
#include "tui/plain.h"
#include "tui/screen_text.h"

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

// One tunnel run, its steps in the order they happen: plan (the remote of every tunnel, the
// inspector's address, remembered subdomains, the display), start (log, hub, inspector,
// engines on the I/O thread), display (on the calling thread), shutdown (engines first, then
// the reporter's last events, then the I/O thread). Every way a run ends goes through stop().
class TunnelRun {
 public:
  TunnelRun(client::Config config, const Common& common, std::vector<client::TunnelSpec> tunnels)
      : config_(std::move(config)), common_(common), tunnels_(std::move(tunnels)) {}

  void Plan();
  void Start();
  void Display();
  // Gives the first engine error, if any.
  std::optional<Error> Shutdown();
  void CloseLog() { closeLog_(); }

 private:
  enum class StopCause { Signal, EngineFailed, DisplayEnded };
  // The one cancellation path: engines, the sticky watcher and the plain displays stop; the
  // dashboard stays up with the last state after an engine's failure until the user quits.
  void stop(StopCause cause);

  void planRemotes();
  void planSticky();
  void awaitSignal();
  void trimLater();
  void startInspector();
  void startEngines();
  void engineEnded(std::exception_ptr ep, const Status& st);
  void watchSticky(std::shared_ptr<client::ChangeFeed> changes);

  client::Config config_;
  const Common& common_;
  std::vector<client::TunnelSpec> tunnels_;

  // Plan.
  std::map<std::string, std::vector<client::TunnelSpec>> groups_;  // per remote, sorted by name
  std::optional<inspect::ListenPlan> inspectPlan_;
  std::map<std::string, std::string> sticky_;  // tunnel name -> key of its remembered subdomain
  std::string mode_;
  std::string joined_;  // the remotes' names, comma-joined

  // Start.
  logx::Logger log_;
  std::function<void()> closeLog_ = [] {};
  CancelSignal stopping_;
  CancelSignal displayStop_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::optional<asio::signal_set> signals_;
  HeapTrimmer trimmer_{kTrimMinFree};
  asio::steady_timer trimTimer_{ioc_};
  std::shared_ptr<client::Hub> hub_;
  std::shared_ptr<client::Telemetry> reporter_;
  CancelSignal reporterStop_;  // after the engines: it sends their last events
  std::unique_ptr<inspect::Inspector> inspector_;
  std::vector<std::unique_ptr<asio::cancellation_signal>> engineStops_;
  int running_ = 0;  // engines not yet ended; touched on the I/O thread only once it runs
  std::promise<void> enginesEnded_;
  std::optional<Error> firstErr_;  // written on the I/O thread before enginesEnded_ is set
  std::thread io_, watcher_, reporting_;
};

void TunnelRun::Plan() {
  planRemotes();
  // The inspector's address is checked before anything starts: a wrong one is a usage error.
  auto plan = inspect::PlanListen(config_.Inspect);
  if (!plan) {
    std::cout.flush();
    std::cerr << i18n::T("lỗi: ")
              << i18n::T("inspect: %s: chỉ nhận địa chỉ loopback host:port (127.0.0.1, [::1], localhost)", config_.Inspect)
              << "\n";
    std::exit(2);
  }
  inspectPlan_ = *plan;
  planSticky();
  mode_ = config_.UI.empty() ? "tui" : config_.UI;
  if (mode_ == "tui" && !IsTerminal(STDOUT_FILENO)) mode_ = "plain";
  for (const auto& [name, list] : groups_) joined_ += (joined_.empty() ? "" : ",") + name;
}

void TunnelRun::planRemotes() {
  for (auto& t : tunnels_) {
    std::string remote = t.Remote;
    if (remote.empty()) remote = common_.remote;
    // Each tunnel on "auto" probes anew: round-trip times change between tunnels.
    if (remote == "auto") remote = pickFastestRemote(config_);
    if (remote.empty()) remote = config_.DefaultRemote;
    if (remote.empty())
      die(i18n::T("chưa chọn remote: thêm bằng `zentu remote add` rồi `--remote <tên>` hoặc `zentu remote default <tên>`"));
    t.Remote = remote;
    groups_[remote].push_back(t);
  }
}

void TunnelRun::planSticky() {
  for (auto& [remote, list] : groups_) {
    for (auto& t : list) {
      if (!stickyEligible(t)) continue;
      std::string key = lower(remote + "|" + t.Proto + "|" + t.Addr);
      sticky_[t.Name] = key;
      if (common_.newSub) {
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
}

void TunnelRun::Start() {
  // Logger: a run never writes log records to standard error.
  config_.Log.Stderr = false;
  auto [log, closeLog] = logx::New(config_.Log, nullptr);
  log_ = std::move(log);
  closeLog_ = std::move(closeLog);
  std::string logPath = config_.Log.FileEnabled() ? config_.Log.File : "";

  signals_.emplace(ioc_, SIGINT, SIGTERM);
  awaitSignal();
  trimLater();

  hub_ = client::NewHub(joined_, "", logPath);
  if (!sticky_.empty()) watcher_ = std::thread(&TunnelRun::watchSticky, this, hub_->WatchChanges());
  // Connection events of the self-hosted remotes go to the account of a signed-in cloud remote.
  reporter_ = newReporter(config_, joined_);
  startInspector();
  startEngines();
  io_ = std::thread([this] { ioc_.run(); });
  if (reporter_) reporting_ = std::thread([this] { reporter_->Run(reporterStop_, kReportEvery); });
}

// The first SIGINT/SIGTERM stops the run; later ones are swallowed.
void TunnelRun::awaitSignal() {
  signals_->async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) return;
    stop(StopCause::Signal);
    awaitSignal();
  });
}

void TunnelRun::trimLater() {
  trimTimer_.expires_after(kTrimEvery);
  trimTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    trimmer_.Tick();
    trimLater();
  });
}

// The local inspector, on the I/O thread too. A busy address does not stop the run.
void TunnelRun::startInspector() {
  if (inspectPlan_->off) return;
  inspect::Settings is;
  is.reveal = config_.InspectReveal;
  if (config_.InspectBodyLimit > 0) is.bodyLimit = static_cast<size_t>(config_.InspectBodyLimit);
  if (config_.InspectRequests > 0) is.keep = static_cast<size_t>(config_.InspectRequests);
  std::vector<client::TunnelSpec> all;
  for (const auto& [name, list] : groups_) all.insert(all.end(), list.begin(), list.end());
  inspector_ = std::make_unique<inspect::Inspector>(ioc_.get_executor(), hub_, std::move(all), is);
  auto url = inspector_->Listen(*inspectPlan_);
  if (url) {
    hub_->SetInspect(*url);
    log_.Info("inspect.ready", {{"url", *url}});
    inspector_->Start();
  } else {
    log_.Warn("inspect.unavailable", {{"err", url.error().text()}});
    std::cerr << i18n::T("CẢNH BÁO: trình kiểm tra cục bộ không chạy: %s\n", url.error().text());
    inspector_.reset();
  }
}

// Engines, one per remote, all on the I/O thread.
void TunnelRun::startEngines() {
  std::vector<client::Options> options;
  for (const auto& [name, list] : groups_) {
    auto it = config_.Remotes.find(name);
    if (it == config_.Remotes.end()) die(i18n::T("remote %q chưa được khai báo"), name);
    client::Options o;
    o.RemoteName = name;
    o.Remote = it->second;
    o.Tunnels = list;
    o.Hub = hub_;
    o.Log = log_.With("remote", name);
    o.Version = build::kVersion;
    o.LogRequests = config_.LogRequests();
    o.MaskKeys = config_.Log.MaskQueryKeys;
    if (inspector_) o.Capture = inspector_->store();
    auto token = client::LoadToken(name);
    if (!token) die("%v", token.error());
    if (o.Remote.Type == "cloud") {
      wireCloudRemote(o, *token, common_);
    } else {
      o.Token = *token;
      o.Telemetry = reporter_;
    }
    if (o.Remote.Insecure)
      std::cerr << i18n::T("CẢNH BÁO: remote %q dùng --insecure (không xác minh chứng chỉ server)\n", name);
    if (groups_.size() == 1) hub_->SetServerLabel(name, o.Remote.Server);
    options.push_back(std::move(o));
  }
  running_ = static_cast<int>(options.size());
  if (running_ == 0) enginesEnded_.set_value();
  for (auto& o : options) {
    engineStops_.push_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(ioc_, client::Run(std::move(o)),
                   asio::bind_cancellation_slot(engineStops_.back()->slot(),
                                                [this](std::exception_ptr ep, Status st) { engineEnded(ep, st); }));
  }
  // The engines' cancellation signals are emitted on the I/O thread.
  stopping_.OnCancel([this] {
    asio::post(ioc_, [this] {
      for (auto& s : engineStops_) s->emit(asio::cancellation_type::terminal);
    });
  });
}

void TunnelRun::engineEnded(std::exception_ptr ep, const Status& st) {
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
    if (!firstErr_) firstErr_ = *err;
    stop(StopCause::EngineFailed);
  }
  if (--running_ == 0) enginesEnded_.set_value();
}

void TunnelRun::stop(StopCause cause) {
  stopping_.Cancel();
  if (cause != StopCause::EngineFailed) displayStop_.Cancel();
}

// Saves the subdomain each watched tunnel receives in its first session.
void TunnelRun::watchSticky(std::shared_ptr<client::ChangeFeed> changes) {
  stopping_.OnCancel([changes] { changes->Close(); });
  std::map<std::string, std::string> watch = sticky_;
  while (!watch.empty() && !stopping_.Cancelled()) {
    if (!changes->Wait(std::chrono::hours(1))) continue;
    client::Snapshot s = hub_->TakeSnapshot();
    for (const auto& t : s.Tunnels) {
      auto it = watch.find(t.Name);
      if (it == watch.end() || t.URL.empty()) continue;
      std::string sub = client::SubdomainOfURL(t.URL);
      if (!sub.empty()) client::StickySet(it->second, sub);
      watch.erase(it);
    }
  }
}

// On the calling thread until the run stops (or the user quits the dashboard).
void TunnelRun::Display() {
  if (mode_ == "tui") {
    tui::RunOptions opts;
    opts.noColor = common_.noColor;
    (void)tui::Run(*hub_, build::kVersion, displayStop_, opts);
  } else if (mode_ == "plain" || mode_ == "json") {
    tui::RunPlain(stopping_, *hub_, std::cout, mode_ == "json", common_.noColor);
  } else {
    while (!stopping_.WaitFor(1h)) {
    }
  }
  stop(StopCause::DisplayEnded);
}

// Every engine ends first; only then the reporter's last flush (at most its 5 s limit), so
// that the engines' final events ("session.closed") go out too.
std::optional<Error> TunnelRun::Shutdown() {
  enginesEnded_.get_future().wait();
  if (inspector_) inspector_->Stop();
  reporterStop_.Cancel();
  if (reporting_.joinable()) reporting_.join();
  asio::post(ioc_, [this] {
    signals_->cancel();
    trimTimer_.cancel();
  });
  work_.reset();
  io_.join();
  ignoreLateSignals(signals_);
  if (watcher_.joinable()) watcher_.join();
  return firstErr_;
}

}  // namespace

void run(client::Config config, const Common& common, std::vector<client::TunnelSpec> tunnels) {
  checkRunSettings(config, common);
  // A newer release is announced before anything else, and again after a normal end.
  std::function<void()> noticeAgain = updateNotice();
  TunnelRun r(std::move(config), common, std::move(tunnels));
  r.Plan();
  r.Start();
  r.Display();
  if (std::optional<Error> err = r.Shutdown()) {
    std::cout.flush();
    // The text may carry a server's kick reason or refusal: cleaned for the terminal.
    std::string line = i18n::T("lỗi:") + " " + tui::clean(err->text()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  r.CloseLog();
  noticeAgain();
}

}  // namespace zentu::cli
