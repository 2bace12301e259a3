/*
 * Tests for the FlagSet parser. A Fixture registers string, int and bool flags bound to its
 * members, each test parses an argument list through ParseInterleaved, and then checks the
 * outcome, the leftover positionals, the error text and the values written through the bound
 * pointers. Usage renders the help listing from the same registrations.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

struct Fixture {
  FlagSet fs{"http"};
  std::string sub, config;
  int port = 0;
  bool logRequests = true, global = false;
  // Registration hands FlagSet pointers into this object, and parsing writes through them, so a
  // Fixture must outlive every Parse call made on it.
  Fixture() {
    fs.String(&sub, "subdomain", "", "desired subdomain");
    fs.String(&config, "config", "/etc/z.yml", "config file");
    fs.Int(&port, "remote-port", 0, "public port");
    fs.Bool(&logRequests, "log-requests", true, "log requests");
    fs.Bool(&global, "global", false, "global domain");
  }
  FlagSet::Parsed Parse(std::vector<std::string> args) { return ParseInterleaved(fs, args); }
};

TEST(Flags, InterleavedForms) {
  Fixture f;
  // Covers a separate value ("--subdomain demo"), inline values with one or two dashes
  // ("-remote-port=22", "--log-requests=false") and a bare boolean. "3000" and "x" sit between
  // flags and still come back as positionals, in their original order.
  auto r = f.Parse({"3000", "--subdomain", "demo", "-remote-port=22", "--log-requests=false", "x", "--global"});
  ASSERT_EQ(r.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(r.positionals, (std::vector<std::string>{"3000", "x"}));
  EXPECT_EQ(f.sub, "demo");
  EXPECT_EQ(f.port, 22);
  EXPECT_FALSE(f.logRequests);
  EXPECT_TRUE(f.global);
}

TEST(Flags, DoubleDashMakesNextPositional) {
  Fixture f;
  // "--" makes only the argument right after it positional. "-5" is kept as text, "--global" after
  // it is still parsed as a flag, and a lone "-" is a positional by itself.
  auto r = f.Parse({"--", "-5", "--global", "-", "a"});
  ASSERT_EQ(r.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(r.positionals, (std::vector<std::string>{"-5", "-", "a"}));
  EXPECT_TRUE(f.global);
}

TEST(Flags, BooleanSpellings) {
  // Every listed spelling must set the flag to true. A fresh Fixture with logRequests forced to
  // false shows that the value came from parsing.
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    Fixture f;
    f.logRequests = false;
    ASSERT_EQ(f.Parse({std::string("--log-requests=") + v}).outcome, FlagSet::Outcome::Ok);
    EXPECT_TRUE(f.logRequests) << v;
  }
  Fixture f;
  ASSERT_EQ(f.Parse({"--log-requests=False"}).outcome, FlagSet::Outcome::Ok);
  EXPECT_FALSE(f.logRequests);
  // A boolean never takes the next argument as its value.
  auto r = f.Parse({"--global", "false"});
  // The same Fixture is reused here, so the only leftover positional is the "false" that followed
  // the boolean flag.
  EXPECT_EQ(r.positionals, std::vector<std::string>{"false"});
}

// Error texts name the flag with a single dash, whatever the input used. A Help outcome carries an
// empty error, and "-h" asks for help even after a positional.
TEST(Flags, Errors) {
  struct {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    const char* error;
  } cases[] = {
      {{"--bogus", "3000"}, FlagSet::Outcome::Error, "flag provided but not defined: -bogus"},
      {{"3000", "--subdomain"}, FlagSet::Outcome::Error, "flag needs an argument: -subdomain"},
      {{"--remote-port", "abc"}, FlagSet::Outcome::Error, "invalid value \"abc\" for flag -remote-port: parse error"},
      {{"--remote-port", "99999999999"}, FlagSet::Outcome::Error, "invalid value \"99999999999\" for flag -remote-port: value out of range"},
      {{"--global=maybe"}, FlagSet::Outcome::Error, "invalid boolean value \"maybe\" for -global: parse error"},
      {{"---x"}, FlagSet::Outcome::Error, "bad flag syntax: ---x"},
      {{"3000", "-h"}, FlagSet::Outcome::Help, ""},
      {{"-help"}, FlagSet::Outcome::Help, ""},
      {{"--help"}, FlagSet::Outcome::Help, ""},
  };
  // Each case gets a fresh Fixture, so values written by an earlier case cannot leak into a later
  // one.
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.Parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(r.error, c.error);
  }
}

// Flags are listed sorted by name, not in registration order. A default is shown only when it is
// non-empty, non-zero or true, and string defaults are quoted.
TEST(Flags, UsageListing) {
  Fixture f;
  EXPECT_EQ(f.fs.Usage(),
            "Usage of http:\n"
            "  -config string\n    \tconfig file (default \"/etc/z.yml\")\n"
            "  -global\n    \tglobal domain\n"
            "  -log-requests\n    \tlog requests (default true)\n"
            "  -remote-port int\n    \tpublic port\n"
            "  -subdomain string\n    \tdesired subdomain\n");
}

TEST(Flags, ChecksRefuseBadValuesAndSecretDefaultsStayHidden) {
  FlagSet fs("http");
  std::string ttl, auth;
  fs.String(&ttl, "ttl", "", "lifetime");
  fs.String(&auth, "auth", "admin:S3cret", "basic auth");
  // A check returns a reason, and an empty string means the value is accepted. A refused value
  // leaves the variable untouched (ttl stays ""), and the reason ends the error text.
  fs.SetCheck("ttl", [](const std::string& v) { return v == "1d" ? std::string("no days") : std::string(); });
  // Hiding affects only the listing: the bound variable still receives the real default, as the
  // auth assertion below shows.
  fs.HideDefault("auth");

  auto bad = ParseInterleaved(fs, std::vector<std::string>{"3000", "--ttl", "1d"});
  EXPECT_EQ(bad.outcome, FlagSet::Outcome::Error);
  EXPECT_EQ(bad.error, "invalid value \"1d\" for flag -ttl: no days");
  EXPECT_EQ(ttl, "");
  auto good = ParseInterleaved(fs, std::vector<std::string>{"--ttl=2h"});
  EXPECT_EQ(good.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(ttl, "2h");

  EXPECT_EQ(auth, "admin:S3cret");
  EXPECT_EQ(fs.Usage(), "Usage of http:\n"
                        "  -auth string\n    \tbasic auth (default \"***\")\n"
                        "  -ttl string\n    \tlifetime\n");
}

}  // namespace
}  // namespace zentu
