/*
 * Exercises the client's config loading and saving: defaults for absent or empty files,
 * environment overrides, the config and state directory rules, decode errors tagged with file and
 * line, save-and-load round trips with file modes and symlinks, unknown-key reporting, and
 * UpdateConfig's read-change-write cycle. Each test runs in the ConfigTest fixture, which makes a
 * temporary directory, clears the ZENTU_ and XDG variables and points ZENTU_STATE_DIR inside that
 * directory, while EnvGuard puts every changed variable back when the fixture is destroyed. Write,
 * Load and Read wrap file access so a failing step is reported and the test goes on with an empty
 * value.
 */
#include "client/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"

namespace zentu::client {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // Each saved name is restored once: set back to its old text, or unset if it had none before the
  // test.
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) setenv(name.c_str(), old->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Only the first Set of a name records the old value, so later Sets in the same test cannot make
  // a test value look like the original; a null value unsets the variable.
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, which is why a writable array is used and then copied.
    char tmpl[] = "/tmp/zentu-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Cleared so the host's own settings cannot change the defaults or paths the tests see.
    for (const char* name : {"ZENTU_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "ZENTU_UI", "ZENTU_INSPECT",
                             "ZENTU_LOG_FILE", "ZENTU_LOG_LEVEL", "ZENTU_LOG_FORMAT"})
      env_.Set(name, nullptr);
    // Pins the default log file inside the temporary directory, which the defaults test checks.
    env_.Set("ZENTU_STATE_DIR", (dir_ + "/state").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // Binary mode writes test bytes such as \xff unchanged; an existing file is overwritten.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  Config Load(const std::string& text) {
    Result<Config> cfg = LoadConfig(Write("config.yml", text));
    EXPECT_TRUE(cfg.ok()) << cfg.error().text();
    return cfg.ok() ? *cfg : Config{};
  }
  std::string Read(const std::string& path) {
    Result<std::string> text = ReadFile(path);
    EXPECT_TRUE(text.ok()) << text.error().text();
    return text.ok() ? *text : "";
  }

  EnvGuard env_;
  std::string dir_;
};

TEST_F(ConfigTest, MissingEmptyAndCommentOnlyFilesGiveTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"comments", "# settings\n\n  # none yet\n"},
               {"empty sections", "remotes:\nlog:\nsecurity:\ntunnels:\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing case points at a file that was never written; LoadConfig treats that as the
    // defaults, not an error.
    std::string path = c.text ? Write("config.yml", *c.text) : dir_ + "/absent.yml";
    Result<Config> cfg = LoadConfig(path);
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    EXPECT_EQ(cfg->Log.Level, "info");
    EXPECT_EQ(cfg->Log.Format, "text");
    EXPECT_EQ(cfg->Log.MaxSizeMB, 10);
    EXPECT_EQ(cfg->Log.MaxFiles, 5);
    EXPECT_EQ(cfg->Log.MaxAgeDays, 7);
    EXPECT_EQ(cfg->Log.MaskQueryKeys, (std::vector<std::string>{"token", "key", "password", "secret",
                                                                "access_token", "code", "api_key", "apikey"}));
    // Derived from ZENTU_STATE_DIR set in SetUp: dir_ + "/state", then "/logs/zentu.log".
    EXPECT_EQ(cfg->Log.File, dir_ + "/state/logs/zentu.log");
    EXPECT_TRUE(cfg->Remotes.empty());
    EXPECT_TRUE(cfg->Tunnels.empty());
    // Both switches count as on when the file never mentions them.
    EXPECT_TRUE(cfg->ForwardLocalOnly());
    EXPECT_TRUE(cfg->LogRequests());
  }
}

// Values below one fall back to the default of 5 and an empty mask list to the default list, while
// a non-empty list is kept exactly, case included.
TEST_F(ConfigTest, LogValuesBelowOneAndEmptyMaskListTakeDefaults) {
  struct Case {
    std::string yaml;
    int maxFiles;
    std::vector<std::string> mask;
  } cases[] = {
      {"log:\n  max_files: 0\n", 5, kDefaultMaskQueryKeys},
      {"log:\n  max_files: -3\n", 5, kDefaultMaskQueryKeys},
      {"log:\n  max_files: 2\n", 2, kDefaultMaskQueryKeys},
      {"log:\n  mask_query_keys: []\n", 5, kDefaultMaskQueryKeys},
      {"log:\n  mask_query_keys: [sig, Token]\n", 5, {"sig", "Token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Config cfg = Load(c.yaml);
    EXPECT_EQ(cfg.Log.MaxFiles, c.maxFiles);
    EXPECT_EQ(cfg.Log.MaskQueryKeys, c.mask);
  }
}

TEST_F(ConfigTest, NonEmptyEnvironmentOverridesTheFile) {
  const std::string yaml = "ui: plain\nlog:\n  file: /f.log\n  level: warn\n  format: json\n";
  // An empty variable counts as unset, so the file's warn still wins.
  env_.Set("ZENTU_LOG_LEVEL", "");
  Config cfg = Load(yaml);
  EXPECT_EQ(cfg.Log.Level, "warn");

  env_.Set("ZENTU_LOG_LEVEL", "debug");
  env_.Set("ZENTU_UI", "json");
  env_.Set("ZENTU_LOG_FILE", "/other.log");
  env_.Set("ZENTU_LOG_FORMAT", "text");
  cfg = Load(yaml);
  EXPECT_EQ(cfg.Log.Level, "debug");
  EXPECT_EQ(cfg.UI, "json");
  EXPECT_EQ(cfg.Log.File, "/other.log");
  EXPECT_EQ(cfg.Log.Format, "text");
}

TEST_F(ConfigTest, InspectorKeysAndTheirEnvironmentVariable) {
  const std::string yaml = "inspect: 127.0.0.1:5000\ninspect_body_limit: 1024\ninspect_requests: 50\ninspect_reveal: true\n";
  Config cfg = Load(yaml);
  EXPECT_EQ(cfg.Inspect, "127.0.0.1:5000");
  EXPECT_EQ(cfg.InspectBodyLimit, 1024);
  EXPECT_EQ(cfg.InspectRequests, 50);
  EXPECT_TRUE(cfg.InspectReveal);
  ASSERT_TRUE(cfg.Save(dir_ + "/saved.yml"));
  // Loading the saved copy gives an equal Config, so the inspector fields survive a round trip.
  EXPECT_EQ(*LoadConfig(dir_ + "/saved.yml"), cfg);

  env_.Set("ZENTU_INSPECT", "off");
  EXPECT_EQ(Load(yaml).Inspect, "off");
}

TEST_F(ConfigTest, TunnelNameComesFromItsKey) {
  // The key wins over the name member; "bare:" with no body still makes a tunnel, and the unquoted
  // 3000 is kept as the string "3000".
  Config cfg = Load("tunnels:\n  web:\n    name: other\n    addr: 3000\n  bare:\n");
  ASSERT_EQ(cfg.Tunnels.size(), 2u);
  EXPECT_EQ(cfg.Tunnels["web"].Name, "web");
  EXPECT_EQ(cfg.Tunnels["web"].Addr, "3000");
  EXPECT_EQ(cfg.Tunnels["bare"].Name, "bare");
}

// Only an explicit false turns a switch off; empty sections read as on.
TEST_F(ConfigTest, OptionalSwitchesAreOnUnlessFalse) {
  struct Case {
    std::string yaml;
    bool forwardLocalOnly, logRequests;
  } cases[] = {
      {"security:\n  forward_local_only: false\nlog:\n  requests: false\n", false, false},
      {"security:\n  forward_local_only: true\nlog:\n  requests: true\n", true, true},
      {"security: {}\nlog: {}\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Config cfg = Load(c.yaml);
    EXPECT_EQ(cfg.ForwardLocalOnly(), c.forwardLocalOnly);
    EXPECT_EQ(cfg.LogRequests(), c.logRequests);
  }
}

TEST_F(ConfigTest, DirectoryRules) {
  env_.Set("HOME", "/home/u");
  // Unset again because SetUp pointed it into the temporary directory.
  env_.Set("ZENTU_STATE_DIR", nullptr);
  // With no XDG or ZENTU variables, paths fall back under HOME: .config for the config and
  // .local/state for state.
  EXPECT_EQ(ConfigPath(), "/home/u/.config/zentu/config.yml");
  EXPECT_EQ(DefaultLogFile(), "/home/u/.local/state/zentu/logs/zentu.log");

  env_.Set("XDG_CONFIG_HOME", "/xdg/config");
  env_.Set("XDG_STATE_HOME", "/xdg/state");
  // XDG variables take precedence over HOME, and the ZENTU_ variables set next take precedence
  // over both.
  EXPECT_EQ(ConfigDir(), "/xdg/config/zentu");
  EXPECT_EQ(StateDir(), "/xdg/state/zentu");

  env_.Set("ZENTU_CONFIG_DIR", "/x");
  env_.Set("ZENTU_STATE_DIR", "/s");
  EXPECT_EQ(ConfigPath(), "/x/config.yml");
  EXPECT_EQ(DefaultLogFile(), "/s/logs/zentu.log");
}

// Every field set, with strings that only survive when the writer quotes them.
Config FullConfig() {
  Config cfg;
  cfg.DefaultRemote = "home";
  cfg.Remotes["home"] = {"selfhosted", "tunnel.example.net:7000", "", {}, "", "sha256:" + std::string(64, 'a'), true};
  cfg.Remotes["cloud: main"] = {"cloud", "", "https://api.example.net", {"sha256/abc=", "sha256/def="}, "eu-1", "", false};
  cfg.Remotes["empty"] = {};
  cfg.UI = "plain";
  cfg.Telemetry = "off";
  cfg.Log.File = "/var/log/zentu #1.log";
  cfg.Log.Level = "debug";
  cfg.Log.Format = "json";
  cfg.Log.MaxSizeMB = 20;
  cfg.Log.MaxFiles = 3;
  cfg.Log.MaxAgeDays = 30;
  cfg.Log.Compress = true;
  cfg.Log.Stderr = true;
  cfg.Log.Requests = false;
  // A leading "- ", an empty string and the word yes, each of which must come back as that exact
  // string.
  cfg.Log.MaskQueryKeys = {"sig", "yes", "- x", ""};
  cfg.Security.ForwardLocalOnly = false;
  TunnelSpec web{"web", "home", "http", "3000", "demo", "https://demo.example.net", 0, "app.local",
                 true, "user:p@ss: word", {"10.0.0.0/8", "::1"}, "office", "2h", "demo.example.org", true};
  TunnelSpec db{"db", "", "tcp", "127.0.0.1:5432", "", "", 15432, "", false, "", {}, "", "", "", false};
  // Tab, newline, quotes, backslash, a non-ASCII letter and a \x01 byte; the loader refuses \x01
  // in raw text, so it must be written escaped to load again.
  TunnelSpec odd{"on", "", "", " spaced\ttab\nline \"q\" \\ é \x01", "", "", 0, "", false, "", {}, "", "", "", false};
  cfg.Tunnels = {{"web", web}, {"db", db}, {"on", odd}};
  return cfg;
}

TEST_F(ConfigTest, SaveThenLoadKeepsEveryField) {
  const Config want = FullConfig();
  const std::string path = dir_ + "/config.yml";
  ASSERT_TRUE(want.Save(path).ok());
  Result<Config> got = LoadConfig(path);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, want) << Read(path);

  // A second save of what was loaded writes the same bytes.
  const std::string first = Read(path);
  ASSERT_TRUE(got->Save(path).ok());
  // Byte-identical output shows the writer is deterministic and that loading loses nothing the
  // writer puts out.
  EXPECT_EQ(Read(path), first);
}

TEST_F(ConfigTest, SavedTextOfATypicalConfig) {
  Config cfg = Load(
      "remotes:\n  home:\n    type: selfhosted\n    server: tunnel.example.net:7000\n    unknown_key: 1\n"
      "default_remote: home\n"
      "tunnels:\n  web:\n    addr: \"3000\"\n    proto: http\n    allow_ip: [10.0.0.0/8]\n"
      "  api:\n    proto: tcp\n    addr: localhost:8080\n    remote_port: 9000\n"
      "log:\n  requests: true\n");
  ASSERT_TRUE(cfg.Save(dir_ + "/out/config.yml").ok());
  // The expected text shows: unknown_key dropped; top-level keys in a fixed order; empty remote
  // and tunnel fields left out but log written in full with its defaults; the log file kept as ""
  // although Load reports the derived path; an empty security section as {}; tunnels sorted by
  // name; and 3000 quoted so it reads back as a string.
  EXPECT_EQ(Read(dir_ + "/out/config.yml"),
            "default_remote: home\n"
            "remotes:\n"
            "  home:\n"
            "    type: selfhosted\n"
            "    server: tunnel.example.net:7000\n"
            "log:\n"
            "  file: \"\"\n"
            "  level: info\n"
            "  format: text\n"
            "  max_size_mb: 10\n"
            "  max_files: 5\n"
            "  max_age_days: 7\n"
            "  compress: false\n"
            "  stderr: false\n"
            "  requests: true\n"
            "  mask_query_keys:\n"
            "    - token\n"
            "    - key\n"
            "    - password\n"
            "    - secret\n"
            "    - access_token\n"
            "    - code\n"
            "    - api_key\n"
            "    - apikey\n"
            "security: {}\n"
            "tunnels:\n"
            "  api:\n"
            "    proto: tcp\n"
            "    addr: localhost:8080\n"
            "    remote_port: 9000\n"
            "  web:\n"
            "    proto: http\n"
            "    addr: \"3000\"\n"
            "    allow_ip:\n"
            "      - 10.0.0.0/8\n");
}

TEST_F(ConfigTest, SaveCreatesPrivateFileAndDirectories) {
  const std::string path = dir_ + "/a/b/config.yml";
  // The file ends up 0600 and the innermost directory Save created 0700.
  ASSERT_TRUE(Config{}.Save(path).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConfigTest, SaveWritesASymlinkedConfigAtItsTargetAndKeepsItsMode) {
  const std::string target = Write("real.yml", "ui: plain\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = dir_ + "/config.yml";
  ASSERT_EQ(symlink("real.yml", link.c_str()), 0);

  Config cfg = *LoadConfig(link);
  cfg.UI = "json";
  // Saving through the link must rewrite real.yml rather than replace the link, and keep the
  // target's 0640 instead of the 0600 a new file gets.
  ASSERT_TRUE(cfg.Save(link).ok());

  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(LoadConfig(target)->UI, "json");
}

TEST_F(ConfigTest, DirectoryInPlaceOfTheFile) {
  const std::string path = dir_ + "/config.yml";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  Result<Config> cfg = LoadConfig(path);
  ASSERT_FALSE(cfg.ok());
  // Reading a directory fails with the read error, and Save cannot replace a directory either.
  EXPECT_EQ(cfg.error().text(), "read " + path + ": is a directory");
  EXPECT_FALSE(Config{}.Save(path).ok());

  // A file where the directory must be.
  Write("file", "x");
  Status s = Config{}.Save(dir_ + "/file/config.yml");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "mkdir " + dir_ + "/file: not a directory");
}

TEST_F(ConfigTest, DecodeErrorsNameThePathAndLine) {
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"ui: plain\nlog: [a\n", "yaml: line 3: end of sequence flow not found"},
      {"a: b: c\n", "yaml: line 1: illegal map value"},
      {"- a\n- b\n", "yaml: line 1: expected a mapping, found a list"},
      {"log:\n  max_size_mb: 99999999999999999999\n",
       "yaml: line 2: log.max_size_mb: \"99999999999999999999\" is out of range for an integer"},
      {"log:\n  max_files: -2147483649\n",
       "yaml: line 2: log.max_files: \"-2147483649\" is out of range for an integer"},
      {"log:\n  max_files: 2.5\n", "yaml: line 2: log.max_files: cannot decode \"2.5\" as an integer"},
      {"log:\n  max_files: \"2\"\n", "yaml: line 2: log.max_files: cannot decode string \"2\" as an integer"},
      {"log:\n  compress: maybe\n", "yaml: line 2: log.compress: cannot decode \"maybe\" as a boolean"},
      {"ui: [a]\n", "yaml: line 1: ui: expected a string, found a list"},
      {"log: verbose\n", "yaml: line 1: log: expected a mapping, found \"verbose\""},
      {"log:\n  mask_query_keys: token\n", "yaml: line 2: log.mask_query_keys: expected a list, found \"token\""},
      {"log:\n  mask_query_keys: [a, {b: c}]\n",
       "yaml: line 2: log.mask_query_keys[1]: expected a string, found a mapping"},
      {"tunnels:\n  web:\n    remote_port: x\n",
       "yaml: line 3: tunnels.web.remote_port: cannot decode \"x\" as an integer"},
      {"remotes:\n  a: {}\n  a: {}\n", "yaml: line 3: remotes: mapping key \"a\" already defined at line 2"},
      {"ui: \"a\\0b\"\n", "yaml: line 1: ui: a NUL character is not allowed"},
      {"ui: plain\nlog:\n  file: \"x\xff\"\n", "yaml: line 3: invalid UTF-8"},
      {"ui: a\x01\n", "yaml: line 1: control characters are not allowed"},
      {"ui: plain\nx: " + std::string(5000, '['), "yaml: line 2: nesting is too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string path = Write("config.yml", c.yaml);
    Result<Config> cfg = LoadConfig(path);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().text(), path + ": " + c.want);
  }
}

TEST_F(ConfigTest, HostileInputIsAnErrorNotACrash) {
  std::string deepBlock;
  // Each line is indented one space more than the one before, giving 1500 nested mappings in block
  // style.
  for (int i = 0; i < 1500; ++i) deepBlock += std::string(i, ' ') + "a:\n";
  // Deep nesting in flow and block style, a huge indent, a self-referencing alias, repeated
  // aliases and a binary tag must each either parse or fail with a prefixed error.
  const std::string cases[] = {
      std::string(100000, '['),
      "x: " + std::string(1900, '[') + std::string(1900, ']') + "\n",
      deepBlock,
      std::string(100000, '{'),
      "a:\n" + std::string(20000, ' ') + "b",
      "&a [*a]\n",
      "x: &a [1, 2]\ny: [*a, *a, *a]\n",
      "log: !!binary AAAA\n",
      std::string("\xef\xbb\xbfui: plain\n"),  // a byte-order mark is fine
  };
  for (const std::string& text : cases) {
    Result<Config> cfg = ParseConfig(text, "p.yml");
    if (!cfg.ok()) {
      // rfind at position 0 is a prefix test: any error must start with the file name and "yaml:
      // ".
      EXPECT_EQ(cfg.error().text().rfind("p.yml: yaml: ", 0), 0u) << cfg.error().text();
    }
  }
}

TEST_F(ConfigTest, UnknownKeysAreReportedByTheirPath) {
  std::vector<std::string> unknown;
  auto cfg = ParseConfig(
      "defualt_remote: a\n"
      "remotes:\n  home:\n    sever: h:1\n    insecure: true\n"
      "log:\n  levle: debug\n"
      "security:\n  forward_local: false\n"
      "tunnels:\n  web:\n    addr: \"3000\"\n    basic_auht: u:p\n    name: x\n",
      "c.yml", {.unknownKeys = &unknown});
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  // Unknown keys come back as dotted paths in file order; a tunnel's name member is among them,
  // since the key names the tunnel.
  EXPECT_EQ(unknown, (std::vector<std::string>{"defualt_remote", "remotes.home.sever", "log.levle",
                                               "security.forward_local", "tunnels.web.basic_auht", "tunnels.web.name"}));
  EXPECT_TRUE(cfg->Remotes.at("home").Insecure);  // the known keys around them still count
  EXPECT_EQ(cfg->Tunnels.at("web").Addr, "3000");

  unknown.clear();
  ASSERT_TRUE(ParseConfig("remotes:\n  any-name: {}\ntunnels:\n  any-name: {}\n", "c.yml", {.unknownKeys = &unknown}).ok());
  // The message after << is built only when the check fails, and then unknown has an element to
  // print.
  EXPECT_TRUE(unknown.empty()) << unknown[0];  // names of remotes and tunnels are the user's own
}

TEST_F(ConfigTest, UpdateWritesTheStoredFileAndTheChangeOnly) {
  const std::string path = Write("config.yml", "ui: plain\nremotes:\n  dev:\n    server: h:1\nlog:\n  level: warn\n");
  // These overrides must not leak into the written file or the returned values checked below.
  env_.Set("ZENTU_UI", "json");
  env_.Set("ZENTU_LOG_LEVEL", "trace");
  env_.Set("ZENTU_LOG_FORMAT", "json");
  env_.Set("ZENTU_LOG_FILE", "/x/zentu.log");
  auto saved = UpdateConfig(path, [](Config& c) {
    c.DefaultRemote = "dev";
    return Status{};
  });
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  const std::string text = Read(path);
  // A prefix check: the file keeps ui: plain, level warn, format text and an empty file entry,
  // ignoring every variable above, with the new default_remote first.
  EXPECT_EQ(text.rfind("default_remote: dev\nremotes:\n  dev:\n    server: h:1\nui: plain\nlog:\n"
                       "  file: \"\"\n  level: warn\n  format: text\n", 0),
            0u)
      << text;
  EXPECT_EQ(saved->UI, "plain");
  // The returned log file is the derived default, not the environment's /x/zentu.log.
  EXPECT_EQ(saved->Log.File, DefaultLogFile());

  // A change that fails leaves the file as it was.
  auto failed = UpdateConfig(path, [](Config& c) {
    c.Remotes.clear();
    return Status(Error("remote \"x\" không tồn tại"));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "remote \"x\" không tồn tại");
  EXPECT_EQ(Read(path), text);

  // A file that does not decode is not replaced.
  const std::string broken = Write("broken.yml", "remotes: [\n");
  EXPECT_FALSE(UpdateConfig(broken, [](Config&) { return Status{}; }).ok());
  EXPECT_EQ(Read(broken), "remotes: [\n");
}

}  // namespace
}  // namespace zentu::client
