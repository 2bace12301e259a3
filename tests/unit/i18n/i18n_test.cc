/*
 * Tests how the i18n module turns locale tags into language codes, where the preference file
 * lives, and which source picks the language. It also tests how T and TErr translate and format
 * text. Detection and Translation are names for the LangEnv fixture, whose configDir_, setEnv and
 * savePref the tests use to set up the environment and a saved preference. Each case resets those
 * inputs first, because they are shared process state.
 */
#include "i18n/i18n.h"

#include "lang_env.h"

namespace zentu::i18n {
namespace {

// Normalize trims whitespace, lowercases, and cuts at '_', '-', '.' or '@'. It returns empty for
// unsupported codes, for C and POSIX, and for anything that is not a bare code. For example, " EN
// " becomes "en", while "pt_BR" and "e n" give "".
TEST(Normalize, Tags) {
  struct {
    const char* tag;
    const char* want;
  } cases[] = {
      {"de_DE.UTF-8", "de"}, {"vi-VN", "vi"}, {" EN ", "en"}, {"\tfr.UTF-8\n", "fr"}, {"ja@euro", "ja"},
      {"ko_KR", "ko"},       {"ru", "ru"},    {"pt_BR", ""},  {"C", ""},             {"POSIX", ""},
      {"", ""},              {"english", ""}, {"e n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.tag), c.want) << '"' << c.tag << '"';
}

using Detection = LangEnv;

TEST_F(Detection, PrefPathFollowsConfigDirectory) {
  // The lookup order is ZENTU_CONFIG_DIR first, then XDG_CONFIG_HOME plus "/zentu", and then HOME
  // plus "/.config/zentu".
  EXPECT_EQ(PrefPath(), configDir_ + "/lang");
  unsetenv("ZENTU_CONFIG_DIR");
  setEnv("XDG_CONFIG_HOME", "/xdg");
  setEnv("HOME", "/home/u");
  EXPECT_EQ(PrefPath(), "/xdg/zentu/lang");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(PrefPath(), "/home/u/.config/zentu/lang");
}

TEST_F(Detection, FirstSourceThatNamesALanguageWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> pref;
    const char* want;
  } cases[] = {
      {{}, std::nullopt, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, std::nullopt, "de"},
      {{{"LANG", "C"}}, std::nullopt, "en"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "ru_RU"}, {"LANG", "de_DE"}}, std::nullopt, "fr"},
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "pt_BR"}, {"LANG", "ru_RU.UTF-8"}}, std::nullopt, "ru"},
      {{{"LANG", "de_DE"}}, "ko\n", "ko"},
      {{{"ZENTU_LANG", "ja"}, {"LANG", "de_DE"}}, "fr\n", "ja"},
      {{{"ZENTU_LANG", "xx"}, {"LANG", "de_DE"}}, "fr\n", "fr"},
      {{{"ZENTU_LANG", "xx"}, {"LANG", "de_DE"}}, "garbage\n", "de"},
      {{{"LANG", "vi_VN.UTF-8"}}, std::nullopt, "vi"},
  };
  for (const auto& c : cases) {
    // The cases share the process environment and config directory, so every source is cleared
    // before each case.
    for (const char* var : {"ZENTU_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
    std::filesystem::remove(configDir_ + "/lang");
    for (const auto& [var, value] : c.env) setEnv(var.c_str(), value);
    if (c.pref) savePref(*c.pref);
    EXPECT_EQ(Detect(), c.want) << testing::PrintToString(c.env) << " pref " << c.pref.value_or("-");
  }
}

TEST_F(Detection, FirstUseChoosesTheLanguage) {
  setEnv("LANG", "de_DE.UTF-8");
  // The first T call triggers detection from the environment.
  EXPECT_EQ(T("tắt màu"), "Farben ausschalten");
  EXPECT_EQ(Current(), "de");
  // Chosen once: a later change of the environment does not switch languages.
  setEnv("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(Current(), "de");
}

using Translation = LangEnv;

TEST_F(Translation, SetSwitchesCatalogs) {
  ASSERT_TRUE(Set("ja_JP.UTF-8"));
  EXPECT_EQ(Current(), "ja");
  // Extra arguments to T are formatted into the translated text.
  EXPECT_EQ(T("Đã đặt ngôn ngữ: %s", "ja"), "言語を設定しました: ja");
  // An unsupported language is refused and the current one is kept.
  EXPECT_FALSE(Set("pt"));
  EXPECT_EQ(Current(), "ja");
  // The source language has no catalog: every text comes back as written.
  ASSERT_TRUE(Set("vi"));
  EXPECT_EQ(T("tắt màu"), "tắt màu");
  EXPECT_EQ(T("Đã đặt ngôn ngữ: %s", "vi"), "Đã đặt ngôn ngữ: vi");
}

TEST_F(Translation, TextsWithoutEntries) {
  InstallForTest("en", {{"có", "yes %d%%"}, {"rỗng", ""}});
  // With no arguments the text is not run through formatting, so "%%" stays doubled.
  EXPECT_EQ(T("có"), "yes %d%%");  // without arguments nothing is formatted
  EXPECT_EQ(T("có", 5), "yes 5%");
  EXPECT_EQ(T("không có"), "không có");
  // An untranslated source is still formatted, and %q quotes its argument.
  EXPECT_EQ(T("không có %q", "x"), "không có \"x\"");
  EXPECT_EQ(T("rỗng"), "rỗng");  // an empty translation falls back to the source
}

// TErr tries the whole text first and then each tail after ": ", leftmost first. In "x: y: z", the
// tail "y: z" is found before "z", giving "x: Y-Z".
TEST_F(Translation, ErrorTextsTranslatedWholeOrByTail) {
  InstallForTest("en", {{"z", "Z"}, {"y: z", "Y-Z"}, {"toàn bộ: lỗi", "whole"}, {"lỗi", "failure"}});
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"toàn bộ: lỗi", "whole"},              // the whole text has an entry
      {"x: y: z", "x: Y-Z"},                  // the leftmost tail with an entry wins
      {"x: w: z", "x: w: Z"},
      {"tunnel \"web\": lỗi", "tunnel \"web\": failure"},
      {"x:z", "x:z"},                         // a colon without a space is no boundary
      {"x: ", "x: "},
      {"không dịch: gì", "không dịch: gì"},
  };
  for (const auto& c : cases) EXPECT_EQ(TErr(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zentu::i18n
