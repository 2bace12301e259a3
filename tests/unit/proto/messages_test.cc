/*
 * Checks the JSON wire messages in three directions. Encode writes keys in a fixed order and
 * leaves out empty optional fields. Wrap frames a message as one newline-ended envelope line.
 * Decode reads messages back with strict type checks, ignores unknown keys and replaces invalid
 * UTF-8. The expected strings pin down the exact bytes, so a change in key order, spacing or
 * escaping shows up here.
 */
#include "proto/messages.h"

#include <gtest/gtest.h>

namespace zentu::proto {
namespace {

// Builds a tunnel request with only a name and a protocol, so every other field keeps its default
// and Encode leaves it out.
NewTunnel bare(std::string name, std::string proto) {
  NewTunnel t;
  t.Name = std::move(name);
  t.Proto = std::move(proto);
  return t;
}

// The expected strings show which keys stay when empty: Hello keeps an empty hostname, and
// TunnelClosed and Kick keep empty strings. TunnelReply, HelloReply and StreamHeader drop empty
// strings and a zero remote port.
TEST(Messages, EncodeKeepsTableOrderAndOmitsEmpty) {
  HelloReply refused;
  refused.ErrorCode = "auth_denied";
  refused.Error = "no";
  // The positional values follow the key order of the expected string below, from name and proto
  // through to global.
  NewTunnel full{"web", "http", "app", 8080, "https://x.example", true, "u:p", "office", {"10.0.0.0/8", "::1"},
                 7200, "my.example", true};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Encode(Hello{1, "0.1.0", "linux/amd64", "", "tok", {}}),
       R"({"proto_version":1,"client_version":"0.1.0","os":"linux/amd64","hostname":"","token":"tok"})"},
      {Encode(bare("web", "http")), R"({"name":"web","proto":"http"})"},
      {Encode(full),
       R"({"name":"web","proto":"http","subdomain":"app","remote_port":8080,"url":"https://x.example",)"
       R"("tls_passthrough":true,"basic_auth":"u:p","ip_policy":"office","allow_ips":["10.0.0.0/8","::1"],)"
       R"("ttl_seconds":7200,"custom_domain":"my.example","global":true})"},
      {Encode(refused), R"({"ok":false,"error_code":"auth_denied","error":"no"})"},
      {Encode(HelloReply{true, "", "", "uid", "1.2", "subdomain", "t.example", "c1"}),
       R"({"ok":true,"server_uid":"uid","server_version":"1.2","expose_mode":"subdomain","public_host":"t.example","client_id":"c1"})"},
      {Encode(TunnelReply{true, "", "", "t1", "", "https://a.t.example", 0}),
       R"({"ok":true,"tunnel_id":"t1","public_url":"https://a.t.example"})"},
      {Encode(TunnelClosed{}), R"({"tunnel_id":"","name":"","reason":""})"},
      {Encode(Kick{}), R"({"reason":""})"},
      {Encode(StreamHeader{"t1", ""}), R"({"tunnel_id":"t1"})"},
      {Encode(StreamHeader{"t1", "203.0.113.9"}), R"({"tunnel_id":"t1","remote_ip":"203.0.113.9"})"},
      // The program's escaping: HTML characters and U+2028.
      {Encode(Kick{"<a&b>\xe2\x80\xa8"}), R"({"reason":"\u003ca\u0026b\u003e\u2028"})"},
  };
  // Whole strings are compared, so any change in key order, spacing or escaping fails the case.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// With a type alone Wrap writes no data key; with a message it nests the encoded message under
// data. Both forms end in exactly one newline.
TEST(Messages, WrapProducesOneLine) {
  EXPECT_EQ(Wrap("kick"), "{\"type\":\"kick\"}\n");
  EXPECT_EQ(Wrap(kNewTunnel, bare("db", "tcp")),
            "{\"type\":\"new_tunnel\",\"data\":{\"name\":\"db\",\"proto\":\"tcp\"}}\n");
}

// Comparing the two re-encodings checks every field of the round trip at once. The reply that
// follows has an unknown nested key and a null error and still decodes, leaving the null error as
// an empty string.
TEST(Messages, DecodeRoundTripsAndToleratesAbsentKeys) {
  NewTunnel in{"web", "http", "app", 8080, "u", true, "a:b", "p", {"1.2.3.4"}, 60, "c.example", true};
  NewTunnel out;
  ASSERT_TRUE(Decode(Encode(in), out).ok());
  EXPECT_EQ(Encode(out), Encode(in));

  HelloReply r;
  ASSERT_TRUE(Decode(R"({"server_uid":"u","extra":{"x":[1]},"error":null})", r).ok());
  EXPECT_FALSE(r.OK);  // absent "ok" counts as false
  EXPECT_EQ(r.ServerUID, "u");
  EXPECT_EQ(r.Error, "");
}

TEST(Messages, DecodeRejectsWrongTypes) {
  // Each text fails for a different reason: a string or a number where a bool belongs, a number
  // where a string belongs, a port that is fractional, quoted or too large, a top level that is
  // not an object, empty or cut-off input, and text after the object.
  const char* bad[] = {
      R"({"ok":"yes"})", R"({"ok":1})", R"({"tunnel_id":5})", R"({"remote_port":1.5})", R"({"remote_port":"80"})",
      R"({"remote_port":99999999999})", "[]", "null", "\"s\"", "", "{", "{} x",
  };
  for (const char* text : bad) {
    TunnelReply r;
    EXPECT_FALSE(Decode(text, r).ok()) << text;
  }
  NewTunnel t;
  // The allow list must be an array of strings: an array holding a number fails, and so does a
  // bare string.
  EXPECT_FALSE(Decode(R"({"allow_ips":[1]})", t).ok());
  EXPECT_FALSE(Decode(R"({"allow_ips":"1.2.3.4"})", t).ok());
}

// The lone 0xff byte becomes U+FFFD (EF BF BD) in the decoded text instead of making the decode
// fail.
TEST(Messages, DecodeReplacesInvalidUTF8) {
  Kick k;
  ASSERT_TRUE(Decode("{\"reason\":\"a\xff" "b\"}", k).ok());
  EXPECT_EQ(k.Reason, "a\xef\xbf\xbd" "b");
}

// Envelope keeps data as raw JSON text, for a second Decode into the type named by Type. A missing
// data key leaves it empty, and a type that is not a string fails the decode.
TEST(Messages, EnvelopeKeepsDataAsJSON) {
  Envelope e;
  ASSERT_TRUE(Decode(R"({"type":"kick","data":{"reason":"bye"}})", e).ok());
  EXPECT_EQ(e.Type, "kick");
  Kick k;
  ASSERT_TRUE(Decode(e.Data, k).ok());
  EXPECT_EQ(k.Reason, "bye");

  ASSERT_TRUE(Decode(R"({"type":"kick"})", e).ok());
  EXPECT_EQ(e.Data, "");
  EXPECT_FALSE(Decode(R"({"type":["kick"]})", e).ok());
}

}  // namespace
}  // namespace zentu::proto
