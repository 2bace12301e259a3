// The server's configuration file: a full example parses, and every problem is reported with
// the key that holds it.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "cmd/zentu-server/server_config.h"

namespace zentu::serverd {
namespace {

// Reads the example shipped in the source tree and checks a sample of its values, including that a
// client's policy carries its own name and limits.
TEST(ServerConfig, ThePackagedExampleParses) {
  auto text = ReadFile(std::string(ZENTU_SOURCE_DIR) + "/packaging/zentu-server/server.yml.example");
  ASSERT_TRUE(text) << text.error().text();
  auto c = ParseServerConfig(*text);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Domain, "tunnels.example.com");
  EXPECT_EQ(c->HTTPSAddr, "0.0.0.0:443");
  EXPECT_EQ(c->Limit.IdleTimeout, std::chrono::minutes(10));
  EXPECT_EQ(c->TCPPortMin, 10000);
  EXPECT_EQ(c->PolicyOf("laptop").MaxTunnels, 16);
  EXPECT_EQ(c->PolicyOf("laptop").Name, "laptop");
  EXPECT_TRUE(c->PolicyOf("laptop").RedirectHTTPS);
}

// Each YAML text holds one fault. Only the start of the message is checked, so the key path and
// the first words are fixed while the rest of the wording may change.
TEST(ServerConfig, ErrorsNameTheKey) {
  struct Case {
    std::string yaml, error;
  } cases[] = {
      {"listen: {}\n", "domain: is required"},
      {"domain: bad_name\n", "domain: not a host name"},
      {"domain: a.test\nlisten: {http: nowhere}\n", "listen.http: must be host:port"},
      {"domain: a.test\nlisten: {control: '1.2.3.4:99999'}\n", "listen.control: invalid port"},
      {"domain: a.test\nlisten: {https: '0.0.0.0:443'}\n", "tls.public_cert: is required"},
      {"domain: a.test\nlisten: {tcp_ports: 9-3}\n", "listen.tcp_ports: must be a range"},
      {"domain: a.test\nlimits: {idle_timeout: soon}\n", "limits.idle_timeout: must be a duration"},
      {"domain: a.test\nlimits: {max_visitors: -3}\n", "limits.max_visitors: must be a whole number"},
      {"domain: a.test\nlimits: {max_header_bytes: 10}\n", "limits.max_header_bytes: must be at least 1024"},
      {"domain: a.test\ntls: {public_cert: /x}\n", "tls.public_key: give both"},
      {"domain: a.test\nclients: {bob: {subdomains: [ok, 'no way']}}\n", "clients.bob.subdomains[1]: not a DNS label"},
      {"domain: a.test\nclients: {bob: {max_tunnels: many}}\n", "clients.bob.max_tunnels: must be a whole number"},
      {"domain: a.test\nclients: {bob: {colour: red}}\n", "clients.bob.colour: unknown key"},
      {"domain: a.test\nlisten: {htp: '0.0.0.0:80'}\n", "listen.htp: unknown key"},
      {"domain: [a\n", "yaml: "},
  };
  // Key paths run through nested maps and list positions, as in clients.bob.subdomains[1] for the
  // second entry; a YAML syntax error is reported under the prefix yaml.
  for (const auto& k : cases) {
    auto c = ParseServerConfig(k.yaml);
    ASSERT_FALSE(c) << k.yaml;
    EXPECT_TRUE(c.error().text().starts_with(k.error)) << k.yaml << " → " << c.error().text();
  }
}

}  // namespace
}  // namespace zentu::serverd
