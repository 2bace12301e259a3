/*
 * Drives the lang command through the LangEnv fixture, which clears the language variables and
 * points ZENTU_CONFIG_DIR at a fresh temporary directory. Each test calls run, which hands the
 * arguments to Command and keeps stdout and stderr in out and err. The tests then check the exit
 * status, the printed text, the current language and the saved preference file. ResetForTest
 * between phases forgets the chosen language, so the next source is looked up again.
 */
#include <sys/stat.h>

#include <sstream>

#include "base/fs.h"
#include "lang_env.h"

namespace zentu::i18n {
namespace {

class LangCommand : public LangEnv {
 protected:
  // Runs `lang args...` and keeps what it printed.
  int run(std::vector<std::string> args) {
    std::ostringstream o, e;
    int status = Command(args, o, e);
    out = o.str();
    err = e.str();
    return status;
  }

  std::string prefFile() { return configDir_ + "/lang"; }

  std::string out, err;
};

TEST_F(LangCommand, ShowNamesTheSourceOfTheChoice) {
  setEnv("LANG", "de_DE.UTF-8");
  EXPECT_EQ(run({"show"}), 0);
  EXPECT_EQ(out, "de (locale)\n");
  EXPECT_EQ(run({}), 0);  // no argument means show
  EXPECT_EQ(out, "de (locale)\n");

  // Forgets the language taken from LANG, so show must look again and find the saved file.
  ResetForTest();
  savePref("fr\n");
  EXPECT_EQ(run({"show"}), 0);
  EXPECT_EQ(out, "fr (" + prefFile() + ")\n");

  ResetForTest();
  setEnv("ZENTU_LANG", "de");
  EXPECT_EQ(run({"show", "ignored"}), 0);
  EXPECT_EQ(out, "de (ZENTU_LANG)\n");
}

TEST_F(LangCommand, SetSavesTheCodeAndConfirmsInTheNewLanguage) {
  // Points the configuration at a directory that does not exist yet, so set has to create both
  // levels. The checks below expect the new directory at 0700 and the file at 0600.
  setenv("ZENTU_CONFIG_DIR", (dir_ + "/new/zentu").c_str(), 1);
  EXPECT_EQ(run({"set", "ko_KR"}), 0);
  // ko_KR is saved as the bare code ko, and the confirmation is already printed in Korean.
  EXPECT_EQ(out, "언어를 설정했습니다: ko\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(Current(), "ko");

  Result<std::string> saved = ReadFile(dir_ + "/new/zentu/lang");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, "ko\n");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/new/zentu/lang").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/new/zentu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LangCommand, WrongUseEndsWithStatusTwo) {
  struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"set"}, "usage: lang set <en|vi|de|ja|fr|ru|ko>\n"},
      {{"set", "pt"}, "usage: lang set <en|vi|de|ja|fr|ru|ko>\n"},
      {{"bogus"}, "usage: lang [list|show|set <code>|auto]\n"},
      {{"SHOW"}, "usage: lang [list|show|set <code>|auto]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
  }
  // None of the wrong uses may leave a preference file behind.
  EXPECT_FALSE(std::filesystem::exists(prefFile()));
}

TEST_F(LangCommand, SetReportsAFileSystemFailure) {
  // A file where the configuration directory should be: fails even for root.
  std::ofstream(dir_ + "/file") << "x";
  setenv("ZENTU_CONFIG_DIR", (dir_ + "/file/zentu").c_str(), 1);
  // Fixes a current language first, so the last check shows that a failed set leaves it unchanged.
  ASSERT_TRUE(Set("en"));
  EXPECT_EQ(run({"set", "de"}), 1);
  EXPECT_EQ(err, "mkdir " + dir_ + "/file: not a directory\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Current(), "en");
}

TEST_F(LangCommand, AutoForgetsThePreference) {
  setEnv("LANG", "de_DE.UTF-8");
  ASSERT_EQ(run({"set", "fr"}), 0);
  EXPECT_EQ(run({"auto"}), 0);
  EXPECT_EQ(out, "Sprache folgt dem System: de\n");
  EXPECT_FALSE(std::filesystem::exists(prefFile()));
  EXPECT_EQ(run({"auto"}), 0);  // nothing left to remove is fine
}

TEST_F(LangCommand, ListMarksTheCurrentLanguage) {
  ASSERT_TRUE(Set("ja"));
  EXPECT_EQ(run({"list"}), 0);
  EXPECT_EQ(out,
            "  en  English\n"
            "  vi  Tiếng Việt\n"
            "  de  Deutsch\n"
            "* ja  日本語\n"
            "  fr  Français\n"
            "  ru  Русский\n"
            "  ko  한국어\n");
}

}  // namespace
}  // namespace zentu::i18n
