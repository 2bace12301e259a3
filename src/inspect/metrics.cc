/*
 * Keeps per-tunnel counters under one mutex and renders them, with gauges the caller passes in, as
 * Prometheus text. Observe is fed each finished request and SawStatus each polled status. Text
 * reads the counters under the same lock, so a page never shows half an update.
 */
#include "inspect/metrics.h"

#include <chrono>

#include "base/format.h"

namespace zentu::inspect {
namespace {

// A label value with the text format's escapes.
std::string label(const std::string& v) {
  // Escapes backslash, double quote and newline so that a tunnel name cannot break out of the
  // quoted label.
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string num(double v) { return Sprintf("%v", v); }

void head(std::string& out, const char* name, const char* type, const char* help) {
  out += Sprintf("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

}  // namespace

void Metrics::Observe(const client::Request& r) {
  std::lock_guard lock(mu_);
  PerTunnel& t = tunnels_[r.Tunnel];
  // Bytes count for every request of any protocol; only HTTP answers with a status of 100 or more
  // reach the status classes and the histogram.
  t.in += r.In;
  t.out += r.Bytes;
  if (r.Proto != "http" || r.Status < 100) return;
  // A 404 lands in classes[4]; a status of 1000 or more wraps to index 0, which Text does not
  // print.
  t.classes[static_cast<size_t>(r.Status / 100) % t.classes.size()]++;
  double secs = std::chrono::duration<double>(r.Dur).count();
  // Buckets are cumulative: 0.03 s increments every bound from 0.05 up, eight of the eleven, as
  // the le buckets of the text format need.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (secs <= kBuckets[i]) t.buckets[i]++;
  t.count++;
  t.sum += secs;
}

void Metrics::SawStatus(const std::string& status) {
  std::lock_guard lock(mu_);
  // Repeats are ignored, so a long reconnecting spell counts once; the first status is compared
  // against an empty string.
  if (status == lastStatus_) return;
  if (status == "reconnecting") reconnects_++;
  lastStatus_ = status;
}

std::string Metrics::Text(const client::Snapshot& s, const std::map<std::string, int64_t>& open) const {
  std::lock_guard lock(mu_);
  std::string out;
  head(out, "zentu_up", "gauge", "1 while the tunnel session is online.");
  out += Sprintf("zentu_up %d\n", s.Status == "online" ? 1 : 0);
  head(out, "zentu_tunnel_info", "gauge", "Open tunnels.");
  for (const auto& t : s.Tunnels)
    out += Sprintf("zentu_tunnel_info{tunnel=\"%s\",proto=\"%s\",public_url=\"%s\"} 1\n", label(t.Name), label(t.Proto),
                   label(t.URL));
  head(out, "zentu_requests_total", "counter", "Forwarded HTTP requests by status class.");
  // tunnels_ is a std::map, so series come out sorted by tunnel name; status classes with no
  // requests are left out.
  for (const auto& [name, t] : tunnels_)
    for (size_t c = 1; c < t.classes.size(); ++c)
      if (t.classes[c] != 0)
        out += Sprintf("zentu_requests_total{tunnel=\"%s\",code=\"%dxx\"} %d\n", label(name), c, t.classes[c]);
  head(out, "zentu_request_duration_seconds", "histogram", "Duration of forwarded HTTP requests.");
  for (const auto& [name, t] : tunnels_) {
    // Tunnels with no HTTP requests get no histogram series; the +Inf bucket equals count.
    if (t.count == 0) continue;
    for (size_t i = 0; i < kBuckets.size(); ++i)
      out += Sprintf("zentu_request_duration_seconds_bucket{tunnel=\"%s\",le=\"%s\"} %d\n", label(name),
                     num(kBuckets[i]), t.buckets[i]);
    out += Sprintf("zentu_request_duration_seconds_bucket{tunnel=\"%s\",le=\"+Inf\"} %d\n", label(name), t.count);
    out += Sprintf("zentu_request_duration_seconds_sum{tunnel=\"%s\"} %s\n", label(name), num(t.sum));
    out += Sprintf("zentu_request_duration_seconds_count{tunnel=\"%s\"} %d\n", label(name), t.count);
  }
  head(out, "zentu_bytes_total", "counter", "Bytes forwarded, by direction.");
  for (const auto& [name, t] : tunnels_) {
    out += Sprintf("zentu_bytes_total{tunnel=\"%s\",direction=\"in\"} %d\n", label(name), t.in);
    out += Sprintf("zentu_bytes_total{tunnel=\"%s\",direction=\"out\"} %d\n", label(name), t.out);
  }
  head(out, "zentu_connections_open", "gauge", "Forwarded connections open now.");
  for (const auto& [name, n] : open) out += Sprintf("zentu_connections_open{tunnel=\"%s\"} %d\n", label(name), n);
  head(out, "zentu_reconnects_total", "counter", "Times the session was lost and reconnecting began.");
  out += Sprintf("zentu_reconnects_total %d\n", reconnects_);
  head(out, "zentu_rtt_seconds", "gauge", "Last measured round-trip time to the server.");
  out += Sprintf("zentu_rtt_seconds %s\n", num(std::chrono::duration<double>(s.RTT).count()));
  return out;
}

}  // namespace zentu::inspect
