#include "tui/plain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "i18n/i18n.h"
#include "tui/human.h"

namespace zentu::tui {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Human, BytesAndDurations) {
  struct {
    int64_t n;
    const char* want;
  } bytes[] = {{0, "0 B"}, {-5, "-5 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
               {1048576, "1.0 MB"}, {int64_t(1) << 50, "1024.0 TB"}};
  for (const auto& c : bytes) EXPECT_EQ(HumanBytes(c.n), c.want);
  struct {
    nanoseconds d;
    const char* want;
  } durs[] = {{999us, "<1 ms"}, {-1s, "<1 ms"}, {999ms, "999 ms"}, {1s, "1.0 s"}, {59960ms, "60.0 s"},
              {60s, "1m0s"}, {61500ms, "1m2s"}, {3600s, "1h0m0s"}, {3723s, "1h2m3s"}};
  for (const auto& c : durs) EXPECT_EQ(humanDur(c.d), c.want);
}

client::Request Tcp() {
  client::Request r;
  r.Time = system_clock::time_point(seconds(1'800'000'000)) + 120ms;
  r.Tunnel = "tcp-22";
  r.Proto = "tcp";
  r.Method = "CONN";
  r.Path = "127.0.0.1:22";
  r.Dur = 1500ms;
  r.Bytes = 2048;
  r.In = 10;
  r.From = "1.2.3.4:5555";
  r.Err = "connection refused";
  return r;
}

TEST(PlainLines, RequestLines) {
  client::Request r = Tcp();
  std::string plain = plainRequestLine(r);
  EXPECT_NE(plain.find("  CONN  127.0.0.1:22" + std::string(28, ' ') + " TCP  1.5 s    2.0 KB    1.2.3.4:5555  ! connection refused\n"),
            std::string::npos)
      << plain;
  EXPECT_EQ(jsonRequestLine(r),
            "{\"ts\":\"2027-01-15T08:00:00.12Z\",\"tunnel\":\"tcp-22\",\"proto\":\"tcp\",\"method\":\"CONN\","
            "\"path\":\"127.0.0.1:22\",\"status\":0,\"dur_ms\":1500,\"bytes_in\":10,\"bytes_out\":2048,"
            "\"from\":\"1.2.3.4:5555\",\"err\":\"connection refused\"}\n");

  client::Request h;
  h.Time = r.Time;
  h.Proto = "http";
  h.Method = "GET";
  h.Status = 200;
  h.Path = "/a?x=1&y=" + std::string(32, 'z');  // 41 characters
  std::string json = jsonRequestLine(h);
  EXPECT_EQ(json.find("request_id"), std::string::npos);
  EXPECT_EQ(json.find("\"from\""), std::string::npos);
  EXPECT_EQ(json.find("\"err\""), std::string::npos);
  EXPECT_NE(json.find("\\u0026"), std::string::npos);
  EXPECT_NE(plainRequestLine(h).find(h.Path.substr(0, 39) + "… 200"), std::string::npos);
  h.Path.pop_back();
  EXPECT_NE(plainRequestLine(h).find(h.Path + " 200"), std::string::npos);
}

TEST(PlainLines, RunPlainReportsChanges) {
  i18n::Set("en");
  auto hub = client::NewHub("home", "127.0.0.1:7000", "");
  std::ostringstream out;
  CancelSignal cancel;
  std::thread display([&] { RunPlain(cancel, *hub, out, false, false); });
  auto step = [] { std::this_thread::sleep_for(700ms); };
  hub->SetTunnels({{"http-3000", "http", "127.0.0.1:3000", "http://a.localhost:8080"}});
  hub->SetStatus("online", "");
  step();
  hub->SetStatus("reconnecting", "EOF");
  step();
  hub->SetStatus("online", "");
  hub->SetTunnels({{"x", "http", "127.0.0.1:1", "http://x"}});  // same length: not printed
  step();
  hub->SetStatus("reconnecting", "EOF");  // same error as before: not printed again
  hub->AddRequest(Tcp());
  step();
  cancel.Cancel();
  display.join();
  std::string text = out.str();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("status: online (home)"), 2u) << text;
  EXPECT_EQ(count("status: reconnecting (home)"), 2u) << text;
  EXPECT_EQ(count("error: EOF"), 1u) << text;
  EXPECT_EQ(count("tunnel http-3000: http://a.localhost:8080 → 127.0.0.1:3000"), 1u) << text;
  EXPECT_EQ(count("tunnel x:"), 0u) << text;
  EXPECT_EQ(count("! connection refused"), 1u) << text;
}

}  // namespace
}  // namespace zentu::tui
