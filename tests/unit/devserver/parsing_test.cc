// The dev server's parsers of outside input: Host headers and names, request heads, TLS
// ClientHello server names, address lists, admin targets and the command line.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "admin_query.h"
#include "server/client_hello.h"
#include "server/http_head.h"
#include "server/ip_match.h"
#include "server/names.h"
#include "options.h"

namespace zentu::devserver {
namespace {

using namespace zentu::server;

// HostOfHeader lowercases the host and drops the port and a trailing dot, and it unwraps a
// bracketed IPv6 address. It returns empty for a malformed port, an underscore or empty input. For
// example, "Quiet-River-42.localhost:8080" becomes "quiet-river-42.localhost".
TEST(Names, HostOfHeaderAndSubdomainRules) {
  struct Case {
    std::string in, host;
  } cases[] = {
      {"Quiet-River-42.localhost:8080", "quiet-river-42.localhost"},
      {"a.localhost.", "a.localhost"},
      {"[::1]:80", "::1"},
      {"a.localhost:80x", ""},
      {"bad_host.localhost", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostOfHeader(c.in), c.host) << c.in;
  // An https URL gives its lowercased host without port or path, while an ftp URL gives empty.
  EXPECT_EQ(HostOfURL("https://App.Example.com:8443/x"), "app.example.com");
  EXPECT_EQ(HostOfURL("ftp://x.com"), "");
  for (std::string ok : {"a", "my-app", "x1"}) EXPECT_TRUE(ValidSubdomain(ok)) << ok;
  // Labels are lowercase letters, digits and inner hyphens; a dot, an uppercase letter, a leading
  // or trailing hyphen, an empty label and a 64-character label are all refused.
  for (std::string bad : {std::string(), std::string("-a"), std::string("a-"), std::string("A"), std::string("a.b"), std::string(64, 'a')}) EXPECT_FALSE(ValidSubdomain(bad)) << bad;
}

TEST(Names, GeneratedNamesAreWordWordNumber) {
  // The fixed seed makes the 50 names the same on every run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50; ++i) {
    std::string n = GenerateName(rng);
    ASSERT_TRUE(ValidSubdomain(n)) << n;
    // Different first and last hyphens mean at least two hyphens, and the part after the last one
    // must be exactly two digits.
    size_t a = n.find('-'), b = n.rfind('-');
    ASSERT_NE(a, b) << n;
    std::string num = n.substr(b + 1);
    EXPECT_EQ(num.size(), 2u) << n;
    EXPECT_TRUE(isdigit(num[0]) && isdigit(num[1])) << n;
  }
}

TEST(RequestHead, ParsesAndAppendsForwardedFor) {
  std::string raw = "GET /x?y=1 HTTP/1.1\r\nHost: a.localhost\r\nX-Forwarded-For: 10.0.0.1\r\n\r\nBODY";
  // FindHeadEnd returns the offset just past the blank line, so the rest of the buffer is body
  // bytes.
  auto end = FindHeadEnd(raw);
  ASSERT_TRUE(end);
  EXPECT_EQ(raw.substr(*end), "BODY");
  auto head = ParseRequestHead(raw.substr(0, *end));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->target, "/x?y=1");
  EXPECT_EQ(head->Get("host"), "a.localhost");
  // An existing X-Forwarded-For gets the peer address appended after ", " rather than replaced.
  EXPECT_EQ(RewriteHead(*head, "127.0.0.1"),
            "GET /x?y=1 HTTP/1.1\r\nHost: a.localhost\r\nX-Forwarded-For: 10.0.0.1, 127.0.0.1\r\n\r\n");
  // Bare LF line endings are accepted on input; the rewritten head uses CRLF and gains an
  // X-Forwarded-For header when none was present.
  auto bare = ParseRequestHead("GET / HTTP/1.0\nHost: b\n\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(RewriteHead(*bare, "::1"), "GET / HTTP/1.0\r\nHost: b\r\nX-Forwarded-For: ::1\r\n\r\n");

  // A head with no blank line yet has no end.
  EXPECT_FALSE(FindHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"));
  // These are refused: a request line without a version, a non-HTTP protocol, a space before the
  // colon, and a header line with no colon.
  for (std::string bad : {"GET /\r\n\r\n", "GET / SPDY/3\r\n\r\n", "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
                          "GET / HTTP/1.1\r\nno colon\r\n\r\n"})
    EXPECT_FALSE(ParseRequestHead(bad)) << bad;
}

// A real ClientHello, as OpenSSL writes it.
std::string clientHello(const char* sni) {
  // With memory BIOs, SSL_connect writes the ClientHello to the write BIO and then stops, since no
  // server answer ever arrives; the bytes written are the hello.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* rb = BIO_new(BIO_s_mem());
  BIO* wb = BIO_new(BIO_s_mem());
  // SSL_set_bio hands both BIOs to ssl, so SSL_free releases them too.
  SSL_set_bio(ssl, rb, wb);
  // With nullptr, no server name extension is added.
  if (sni) SSL_set_tlsext_host_name(ssl, sni);
  SSL_connect(ssl);
  char* data = nullptr;
  long n = BIO_get_mem_data(wb, &data);
  std::string out(data, static_cast<size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

TEST(ClientHello, FindsTheServerName) {
  std::string hello = clientHello("App.Localhost");
  auto r = ParseSNI(hello);
  EXPECT_EQ(r.state, SNIResult::State::Found);
  EXPECT_EQ(r.name, "app.localhost");
  // One byte short of the full record asks for more data rather than failing.
  EXPECT_EQ(ParseSNI(hello.substr(0, hello.size() - 1)).state, SNIResult::State::NeedMore);
  auto none = ParseSNI(clientHello(nullptr));
  // A hello without a server name still parses as Found, with an empty name, which is distinct
  // from Invalid.
  EXPECT_EQ(none.state, SNIResult::State::Found);
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(ParseSNI("GET / HTTP/1.1\r\n").state, SNIResult::State::Invalid);
  // A record that claims more hello than it holds.
  std::string cut = hello;
  // Byte 6 is the high byte of the three-byte handshake length that follows the five-byte record
  // header, so 0x7f claims far more than the record holds.
  cut[6] = 0x7f;
  EXPECT_EQ(ParseSNI(cut).state, SNIResult::State::Invalid);
}

TEST(IPMatch, AddressesAndRanges) {
  std::vector<IPNet> allow;
  for (std::string s : {"10.0.0.0/8", "192.168.1.7", "fd00::/8"}) allow.push_back(ParseIPNet(s).value());
  struct Case {
    std::string ip;
    bool ok;
  } cases[] = {{"10.2.3.4", true}, {"11.0.0.1", false}, {"192.168.1.7", true}, {"192.168.1.8", false},
               {"fd12::1", true},  {"fe80::1", false},  {"junk", false}};
  for (const auto& c : cases) EXPECT_EQ(IPAllowed(allow, c.ip), c.ok) << c.ip;
  // An empty allow list admits any address.
  EXPECT_TRUE(IPAllowed({}, "1.2.3.4"));
  // These are refused: prefixes beyond 32 or 128 bits, a three-part IPv4 address and a non-numeric
  // prefix.
  for (std::string bad : {"10.0.0.0/33", "1.2.3", "::1/129", "10.0.0.0/x"}) EXPECT_FALSE(ParseIPNet(bad)) << bad;
}

TEST(AdminTarget, PathAndDecodedParameters) {
  // In the parameters, '+' decodes to a space and %21 to '!'.
  auto t = ParseAdminTarget("/kick?client=c-1&reason=going+away%21&count=3");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/kick");
  EXPECT_EQ(t->Get("reason"), "going away!");
  EXPECT_EQ(t->Int("count", 1), 3);
  EXPECT_EQ(t->Int("missing", 9), 9);
  // A truncated percent escape makes the whole target fail.
  EXPECT_FALSE(ParseAdminTarget("/x?a=%4"));
  EXPECT_FALSE(ParseAdminTarget("/x?a=1")->Int("a", 0) == std::nullopt);
  // A present but negative value gives nullopt, not the default; the default is used only when the
  // parameter is missing.
  EXPECT_EQ(ParseAdminTarget("/x?a=-1")->Int("a", 0), std::nullopt);
}

TEST(Options, TokensFromEveryFlagFormAndRanges) {
  // Both the "--token a" and "-token=b" forms add a token, and Tokens keeps them in argument
  // order.
  std::vector<std::string> args{"--token", "a", "-token=b", "--tcp-ports", "2000-2001", "--state-dir", "/tmp/x"};
  auto p = ParseArgs(args);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->options.Tokens, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->options.TCPPortMin, 2000);
  // Lines are trimmed, and blank lines and '#' lines are dropped.
  EXPECT_EQ(ParseTokenLines("# c\n x \n\ny\n"), (std::vector<std::string>{"x", "y"}));
  std::vector<std::string> none{"--state-dir", "/tmp/x"};
  EXPECT_FALSE(ParseArgs(none));  // no token: refused rather than accepting anyone
  int lo = 0, hi = 0;
  // A single "0" is accepted as a range.
  EXPECT_TRUE(ParsePortRange("0", &lo, &hi));
  // These are refused: a reversed range, a range starting at 0, non-numeric text and a bound above
  // 65535.
  for (std::string bad : {"5-4", "0-10", "x", "1-70000"}) EXPECT_FALSE(ParsePortRange(bad, &lo, &hi)) << bad;
}

}  // namespace
}  // namespace zentu::devserver
