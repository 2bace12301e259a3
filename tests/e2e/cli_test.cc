// The executable's command line: dispatch, usage, version, flag errors and help, languages.
#include <gtest/gtest.h>

#include "support/process.h"

namespace zentu::testing {
namespace {

class Cli : public ::testing::Test {
 protected:
  TempDir home;
  // Each run gets HOME and zentu's config and state directories inside the temporary directory.
  // The locale variables, ZENTU_LANG and XDG_CONFIG_HOME are unset so that the host's settings
  // cannot change the language or the config path. The entries in env are applied last and
  // override these.
  ProcessResult Run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    ProcessOptions opts;
    opts.env = {{"HOME", home.path()}, {"ZENTU_CONFIG_DIR", home.file("cfg")}, {"ZENTU_STATE_DIR", home.file("state")},
                {"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt},
                {"ZENTU_LANG", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    for (auto& [k, v] : env) opts.env[k] = v;
    return RunProcess(ZENTU_BIN, args, opts);
  }
};

TEST_F(Cli, VersionAndUsage) {
  auto v = Run({"version", "extra"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("zentu ") + ZENTU_VERSION + "\n");
  for (const char* word : {"-v", "--version"}) EXPECT_EQ(Run({word}).out, v.out);

  auto help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind(prefix, 0) == 0 checks that the help text starts with prefix.
  EXPECT_EQ(help.out.rfind(std::string("zentu ") + ZENTU_VERSION + " — put localhost on the internet\n\nUsage:\n", 0), 0u)
      << help.out;
  EXPECT_NE(help.out.find("  zentu authtoken <" ZENTU_AUTHTOKEN_PREFIX "...> [--api URL]"), std::string::npos);
  // The help text has exactly 23 lines, so adding or removing a usage line means changing this
  // count.
  EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 23);
  EXPECT_EQ(Run({"help"}).out, help.out);
  EXPECT_EQ(Run({"-h"}).out, help.out);
}

TEST_F(Cli, UnknownCommands) {
  // Command words are case-sensitive, and -help is not a help flag. Each of these words prints the
  // error and a blank line on stderr, the full help on stdout, and exits 2.
  for (const char* word : {"HTTP", "-help", "bogus"}) {
    auto r = Run({word, "3000"});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.err, std::string("invalid command: ") + word + "\n\n");
    EXPECT_EQ(r.out, Run({"--help"}).out);
  }
}

TEST_F(Cli, NoArgumentsWithoutTerminalPrintsUsage) {
  auto r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Run({"--help"}).out);
}

TEST_F(Cli, FlagErrorsAndHelpForEveryFlagSet) {
  for (const char* word : {"http", "tcp", "start", "remote", "login", "logout", "whoami", "authtoken", "nodes",
                           "telemetry", "update", "status", "doctor", "profile"}) {
    // remote and profile read their sub-command word first; their flags follow that word.
    const bool sub = std::string(word) == "remote" || std::string(word) == "profile";
    // For remote and profile, list comes before --bogus. Every other command gets --bogus before a
    // port. In both cases parsing stops with status 2.
    auto bad = sub ? Run({word, "list", "--bogus"}) : Run({word, "--bogus", "3000"});
    EXPECT_EQ(bad.status, 2) << word;
    EXPECT_EQ(bad.err.rfind(std::string("flag provided but not defined: -bogus\nUsage of ") + word + ":\n", 0), 0u)
        << bad.err;
    // -h after a positional argument still prints the usage to stderr and exits 0.
    auto h = Run({word, "x", "-h"});
    EXPECT_EQ(h.status, 0) << word;
    EXPECT_EQ(h.err.rfind(std::string("Usage of ") + word + ":\n", 0), 0u) << h.err;
  }
  auto http = Run({"http", "-h"});
  EXPECT_NE(http.err.find("  -log-requests\n    \twrite each request to the log file (default true)\n"), std::string::npos)
      << http.err;
  EXPECT_NE(http.err.find("  -ui string\n    \ttui|plain|json|none\n"), std::string::npos);

  // A password from the environment is the --auth default, but a listing never shows it.
  auto secret = Run({"http", "3000", "--bogus"}, {{"ZENTU_TUNNEL_AUTH", "admin:S3cret"}});
  EXPECT_EQ(secret.status, 2);
  EXPECT_EQ(secret.err.find("S3cret"), std::string::npos) << secret.err;
  EXPECT_NE(secret.err.find("ZENTU_TUNNEL_AUTH variable) (default \"***\")\n"), std::string::npos) << secret.err;
}

TEST_F(Cli, Languages) {
  auto show = Run({"lang", "show"}, {{"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "de (locale)\n");
  // LANG=C falls back to English, and the source is still reported as the locale.
  EXPECT_EQ(Run({"lang"}, {{"LANG", "C"}}).out, "en (locale)\n");

  auto set = Run({"lang", "set", "ko_KR"});
  EXPECT_EQ(set.status, 0);
  // A locale name such as ko_KR is saved as its language code alone, ko.
  EXPECT_EQ(ReadText(home.file("cfg/lang")), "ko\n");
  EXPECT_NE(set.out.find("ko"), std::string::npos);
  // The output does not contain the English "Language set", which shows that the confirmation
  // already uses the new language.
  EXPECT_EQ(set.out.find("Language set"), std::string::npos) << "confirmation is in Korean: " << set.out;
  EXPECT_EQ(Run({"lang", "show"}).out, "ko (" + home.file("cfg/lang") + ")\n");
  // ZENTU_LANG outranks the saved file, and the text in parentheses names the source that won.
  EXPECT_EQ(Run({"lang", "show"}, {{"ZENTU_LANG", "de"}}).out, "de (ZENTU_LANG)\n");

  auto bad = Run({"lang", "set", "pt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(Run({"lang", "bogus"}).status, 2);

  // The saved language reaches every message, the error prefix included.
  auto err = Run({"pin"}, {{"ZENTU_LANG", "vi"}});
  // pin with no host fails, and here it is used only to check that the error prefix is translated.
  EXPECT_EQ(err.err.rfind("lỗi: ", 0), 0u) << err.err;
}

}  // namespace
}  // namespace zentu::testing
