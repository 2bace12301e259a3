/*
 * Feeds Metrics three requests and a run of status changes, then renders Text with a snapshot and
 * an open-connection count per tunnel. The test looks for each expected line anywhere in the
 * output, so line order is not checked.
 */
#include "inspect/metrics.h"

#include <gtest/gtest.h>

namespace zentu::inspect {
namespace {

using namespace std::chrono_literals;

TEST(Metrics, CountsByClassWithCumulativeBucketsAndReconnects) {
  Metrics m;
  auto req = [](int status, std::chrono::nanoseconds dur) {
    client::Request r;
    r.Tunnel = "web";
    r.Proto = "http";
    r.Status = status;
    r.Dur = dur;
    r.In = 10;
    r.Bytes = 100;
    return r;
  };
  m.Observe(req(200, 3ms));
  m.Observe(req(204, 300ms));
  // Durations of 3ms, 300ms and 20s land in the 0.005, 0.5 and +Inf buckets. Buckets are
  // cumulative, so le=0.5 and le=10 both count 2 and +Inf counts all 3.
  m.Observe(req(502, 20s));
  // Three reconnecting reports give a total of 2: the two that follow online count, and the
  // back-to-back repeat does not.
  for (const char* s : {"connecting", "online", "reconnecting", "reconnecting", "online", "reconnecting"}) m.SawStatus(s);
  client::Snapshot snap;
  snap.Status = "online";
  snap.RTT = 25ms;
  snap.Tunnels = {{"web", "http", "127.0.0.1:3000", "http://a\"b.example"}};
  // Bytes sum per direction: three requests of In 10 and Bytes 100 give 30 in and 300 out. The
  // quote in the public URL is escaped in the label.
  std::string text = m.Text(snap, {{"web", 2}});

  for (const char* line : {
           "zentu_up 1\n",
           "zentu_tunnel_info{tunnel=\"web\",proto=\"http\",public_url=\"http://a\\\"b.example\"} 1\n",
           "zentu_requests_total{tunnel=\"web\",code=\"2xx\"} 2\n",
           "zentu_requests_total{tunnel=\"web\",code=\"5xx\"} 1\n",
           "zentu_request_duration_seconds_bucket{tunnel=\"web\",le=\"0.005\"} 1\n",
           "zentu_request_duration_seconds_bucket{tunnel=\"web\",le=\"0.5\"} 2\n",
           "zentu_request_duration_seconds_bucket{tunnel=\"web\",le=\"10\"} 2\n",
           "zentu_request_duration_seconds_bucket{tunnel=\"web\",le=\"+Inf\"} 3\n",
           "zentu_request_duration_seconds_count{tunnel=\"web\"} 3\n",
           "zentu_bytes_total{tunnel=\"web\",direction=\"in\"} 30\n",
           "zentu_bytes_total{tunnel=\"web\",direction=\"out\"} 300\n",
           "zentu_connections_open{tunnel=\"web\"} 2\n",
           "zentu_reconnects_total 2\n",
           "zentu_rtt_seconds 0.025\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

}  // namespace
}  // namespace zentu::inspect
