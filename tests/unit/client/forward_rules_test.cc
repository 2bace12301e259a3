// The forwarder's pure rules: local addresses, the short error text, and the header capture.
#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include "client/config/local_addr.h"
#include "client/forward/dial_local.h"
#include "client/forward/safe_headers.h"

namespace zentu::client {
namespace {

TEST(NormalizeAddr, Table) {
  const std::string lanRefused =
      " không phải địa chỉ loopback; thêm --allow-remote-addr nếu bạn thực sự muốn forward tới máy khác trong LAN";
  struct {
    std::string in;
    bool localOnly;
    std::string want;  // the address, or the error text
    // Tells the loop whether want is compared with the value or with the error text.
    bool fails;
  } cases[] = {
      {"3000", true, "127.0.0.1:3000", false},
      {":3000", true, "127.0.0.1:3000", false},
      {"  http://localhost:3000 \t", true, "localhost:3000", false},
      {"https://LocalHost:8443", true, "LocalHost:8443", false},
      {"http://https://127.0.0.1:1", true, "127.0.0.1:1", false},
      {"[::1]:8080", true, "[::1]:8080", false},
      {"127.8.9.10:22", true, "127.8.9.10:22", false},
      {"192.168.1.5:80", false, "192.168.1.5:80", false},
      {"[fe80::1]:80", false, "[fe80::1]:80", false},
      {"192.168.1.5:80", true, "192.168.1.5" + lanRefused, true},
      {"10.0.0.5:22", true, "10.0.0.5" + lanRefused, true},
      {"db.internal:5432", true, "db.internal" + lanRefused, true},
      {"", true, "thiếu địa chỉ local", true},
      {"  http://  ", true, "thiếu địa chỉ local", true},
      {"a:b:c", true, "địa chỉ local không hợp lệ \"a:b:c\": address a:b:c: too many colons in address", true},
      // Ports that no connection can use; a service name the system knows stays as typed.
      {"65535", true, "127.0.0.1:65535", false},
      {"localhost:http", true, "localhost:http", false},
      {"99999", true, "địa chỉ local không hợp lệ \"127.0.0.1:99999\": address 99999: invalid port", true},
      {"0", true, "địa chỉ local không hợp lệ \"127.0.0.1:0\": address 0: invalid port", true},
      {"3000abc", true, "địa chỉ local không hợp lệ \"127.0.0.1:3000abc\": lookup tcp/3000abc: unknown port", true},
      {"localhost:-1", true, "địa chỉ local không hợp lệ \"localhost:-1\": address -1: invalid port", true},
      {"localhost:65536", true, "địa chỉ local không hợp lệ \"localhost:65536\": address 65536: invalid port", true},
      {"localhost:", true, "địa chỉ local không hợp lệ \"localhost:\": address : invalid port", true},
  };
  for (const auto& c : cases) {
    auto got = NormalizeAddr(c.in, c.localOnly);
    // Asserted first, so that a row landing on the wrong branch stops here instead of reading *got
    // from an error or error() from a success.
    ASSERT_EQ(!got.ok(), c.fails) << "input " << c.in;
    EXPECT_EQ(got.ok() ? *got : got.error().text(), c.want) << "input " << c.in;
  }
}

TEST(IsLoopback, Table) {
  struct {
    std::string host;
    bool want;
  } cases[] = {
      {"localhost", true},  {"LOCALHOST", true},   {"127.0.0.1", true},       {"127.255.255.254", true},
      {"::1", true},        {"::ffff:127.0.0.1", true}, {"128.0.0.1", false}, {"10.0.0.1", false},
      {"::2", false},       {"0.0.0.0", false},    {"localhost.localdomain", false}, {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopback(c.host), c.want) << c.host;
}

TEST(ShortErr, Table) {
  // Full text HostNameError produces for host "svc": the hint with the host quoted, then the
  // original lookup error after a colon.
  const std::string hint =
      "không phân giải được tên máy \"svc\" (kiểm tra tên/DNS/VPN, hoặc dùng địa chỉ IP): dial tcp: lookup svc: no such host";
  struct {
    Error in;
    std::string want;
  } cases[] = {
      {Error("dial tcp 127.0.0.1:1: connect: connection refused"), "connection refused"},
      {Error("read tcp 127.0.0.1:5->127.0.0.1:6: connection reset by peer"), "connection reset by peer"},
      {Error("EOF"), "EOF"},
      {Error(""), ""},
      {HostNameError("svc", Error("dial tcp: lookup svc: no such host")), hint},
      {Error(hint), "no such host"},  // the hint's words alone do not make it one
  };
  for (const auto& c : cases) EXPECT_EQ(shortErr(c.in), c.want) << c.in.text();
}

// safeHeaders returns at most kMaxSafeHeaders entries under canonical names. Credential headers
// are masked whatever their case. Values are cut to 200 bytes without splitting a UTF-8 character,
// and a repeated name is joined onto its first entry with ", ".
TEST(SafeHeaders, CapsMasksAndCuts) {
  namespace http = boost::beast::http;
  http::fields f;
  f.insert("Host", "app.example");
  f.insert("authorization", "Bearer secret");
  f.insert("Proxy-Authorization", "Basic x");
  f.insert("COOKIE", "a=1");
  f.insert("Set-Cookie", "b=2");
  f.insert("x-api-key", "k");
  f.insert("content-type", "text/plain");
  f.insert("Accept", "a/b");
  // 300 bytes in; the expected value below is the first 200.
  f.insert("x-long", std::string(300, 'v'));
  // 199 ASCII bytes plus the two-byte "é" make 201 bytes, so a cut at 200 would land inside the
  // character; the whole character is dropped, leaving 199.
  f.insert("X-Utf8", std::string(199, 'a') + "é");  // the cut must not split "é"
  // Forty extras push past the cap; only X-Extra-0 to X-Extra-19 fit after the ten headers added
  // before them.
  for (int i = 0; i < 40; ++i) f.insert("X-Extra-" + std::to_string(i), "e");
  f.insert("ACCEPT", "c/d");  // a repeated name joins the first entry, even past the cap

  HeaderMap got = safeHeaders(f, "app.example");
  EXPECT_EQ(got.size(), kMaxSafeHeaders);
  // Accept shows "a/b, c/d": the later ACCEPT was joined onto the first entry in insertion order,
  // not stored as a new header.
  const std::pair<std::string, std::string> want[] = {
      {"Host", "app.example"},          {"Authorization", "[đã che]"}, {"Proxy-Authorization", "[đã che]"},
      {"Cookie", "[đã che]"},           {"Set-Cookie", "[đã che]"},    {"X-Api-Key", "[đã che]"},
      {"Content-Type", "text/plain"},   {"Accept", "a/b, c/d"},        {"X-Long", std::string(200, 'v')},
      {"X-Utf8", std::string(199, 'a')}, {"X-Extra-0", "e"},
  };
  for (const auto& [k, v] : want) EXPECT_EQ(got[k], v) << k;
  EXPECT_EQ(got.count("X-Extra-19"), 1u);  // 10 named above + 20 extras = 30
  EXPECT_EQ(got.count("X-Extra-20"), 0u);
}

// Uppercases the first letter and each letter after a hyphen and lowercases the rest; a name
// containing a space is returned unchanged.
TEST(CanonicalHeaderKey, Table) {
  EXPECT_EQ(CanonicalHeaderKey("x-forwarded-FOR"), "X-Forwarded-For");
  EXPECT_EQ(CanonicalHeaderKey("etag"), "Etag");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

}  // namespace
}  // namespace zentu::client
