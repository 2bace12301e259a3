#include "tui/plain.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json_text.h"
#include "base/time_text.h"
#include "i18n/i18n.h"
#include "tui/human.h"
#include "tui/screen_text.h"

namespace zentu::tui {
namespace {

using namespace std::chrono;
constexpr auto kWake = milliseconds(50);
constexpr size_t kQueueCapacity = 1024;
constexpr size_t kPathWidth = 40;
constexpr int kBurst = static_cast<int>(kQueueCapacity);
constexpr auto kGather = milliseconds(10);

std::string clockText(system_clock::time_point t) {
  time_t tt = system_clock::to_time_t(t);
  struct tm tmv;
  localtime_r(&tt, &tmv);
  char buf[16];
  strftime(buf, sizeof buf, "%H:%M:%S", &tmv);
  return buf;
}

void write(std::ostream& out, const std::string& line) {
  out << line;
  out.flush();
  out.clear();  // write errors are ignored; keep printing
}

void eventLine(std::ostream& out, bool json, const std::string& message) {
  auto now = system_clock::now();
  if (json) {
    nlohmann::ordered_json j;
    j["event"] = message;
    j["ts"] = FormatRFC3339(now, Zone::UTC);
    write(out, JSONText(j) + "\n");
  } else {
    // Statuses, URLs and errors come from the server: no terminal commands on the screen.
    write(out, Sprintf("%s  %s\n", clockText(now), clean(message)));
  }
}

}  // namespace

// Method, path, address and error are the visitor's or the server's bytes: cleaned for the terminal.
std::string plainRequestLine(const client::Request& r) {
  std::string code = r.Proto == "tcp" ? "TCP" : std::to_string(r.Status);
  std::string suffix = r.Err.empty() ? "" : "  ! " + clean(r.Err);
  return Sprintf("%s  %-5s %-40s %s  %-8s %-9s %s%s\n", clockText(r.Time), clean(r.Method),
                 cut(clean(r.Path), kPathWidth), code, humanDur(r.Dur), HumanBytes(r.Bytes), clean(r.From), suffix);
}

// Written by hand rather than through a JSON value: one line per forwarded request.
std::string jsonRequestLine(const client::Request& r) {
  std::string out;
  out.reserve(192 + r.Path.size());
  auto key = [&](const char* name) {
    out += out.empty() ? "{\"" : ",\"";
    out += name;
    out += "\":";
  };
  auto str = [&](const char* name, const std::string& v) {
    key(name);
    AppendJSONQuote(out, v);
  };
  auto num = [&](const char* name, int64_t v) {
    key(name);
    out += std::to_string(v);
  };
  key("ts");  // a time stamp needs no escapes
  out += '"';
  AppendRFC3339(out, r.Time, Zone::UTC);
  out += '"';
  str("tunnel", r.Tunnel);
  if (!r.ID.empty()) str("request_id", r.ID);
  str("proto", r.Proto);
  str("method", r.Method);
  str("path", r.Path);
  num("status", r.Status);
  num("dur_ms", static_cast<int64_t>(duration_cast<milliseconds>(r.Dur).count()));
  num("bytes_in", r.In);
  num("bytes_out", r.Bytes);
  if (!r.From.empty()) str("from", r.From);
  if (!r.Err.empty()) str("err", r.Err);
  out += "}\n";
  return out;
}

void RunPlain(const CancelSignal& cancel, client::Hub& hub, std::ostream& out, bool json, bool /*noColor*/) {
  auto queue = hub.Subscribe(kQueueCapacity);
  auto changes = hub.WatchChanges();
  std::string lastStatus, lastError, lastInspect;
  size_t lastTunnels = 0;
  while (!cancel.Cancelled()) {
    if (changes->Take()) {
      client::Snapshot s = hub.TakeSnapshot();
      if (s.Status != lastStatus) {
        eventLine(out, json, i18n::T("trạng thái: %s (%s)", s.Status, s.Remote));
        lastStatus = s.Status;
      }
      if (!s.LastError.empty() && s.LastError != lastError) {
        eventLine(out, json, i18n::T("lỗi: %s", i18n::TErr(s.LastError)));
        lastError = s.LastError;
      }
      if (s.Tunnels.size() != lastTunnels) {
        for (const auto& t : s.Tunnels) eventLine(out, json, Sprintf("tunnel %s: %s → %s", t.Name, t.URL, t.Local));
        lastTunnels = s.Tunnels.size();
      }
      if (s.Inspect != lastInspect) {
        if (!s.Inspect.empty()) eventLine(out, json, "inspect: " + s.Inspect);
        lastInspect = s.Inspect;
      }
    }
    // Wait for a request, waking often enough to see a change of state or the end.
    auto r = queue->Pop(kWake);
    if (!r) continue;
    if (cancel.Cancelled()) return;
    // Lines that are already waiting go out with one flush: one write per burst, not per line.
    for (int n = 0; r && n < kBurst; ++n) {
      out << (json ? jsonRequestLine(*r) : plainRequestLine(*r));
      r = n + 1 < kBurst ? queue->Pop(milliseconds(0)) : std::nullopt;
    }
    out.flush();
    out.clear();  // write errors are ignored; keep printing
    // Let lines gather for a moment: under load this thread then wakes about a hundred
    // times a second instead of once per request, which the forwarding threads feel.
    cancel.WaitFor(kGather);
  }
}

}  // namespace zentu::tui
