/*
 * Checks the catalog-key scanner against small sources. keysOf reduces ScanKeys output to bare key
 * strings. Each test pins which literals count as keys, which calls are passed over, and the line
 * and file reported for each find.
 */
#include "key_scan.h"

#include <gtest/gtest.h>

namespace zentu::i18n {
namespace {

std::vector<std::string> keysOf(std::string_view src) {
  std::vector<std::string> out;
  for (const SourceKey& k : ScanKeys(src, "x.cc")) out.push_back(k.key);
  return out;
}

TEST(KeyScan, FindsLiteralFirstArguments) {
  const char* src = R"src(
    // T("in a line comment")
    /* T("in a block
          comment") */
    auto a = T("plain");
    auto b = i18n::T("tab\there\n"
                     "joined %s", x);
    auto c = zentu::i18n::T(u8"\u00e9\x41\101\"\\");
    char q = '"'; int n = 1'000; auto d = T ( "after quote" );
    auto e = R"x(T("inside raw"))x";
    auto f = T(R"(raw key)");
    auto g = T("suffixed"sv);
    FlagDef h{"name", i18n::N("marked for later")};
  )src";
  EXPECT_EQ(keysOf(src), (std::vector<std::string>{"plain", "tab\there\njoined %s", "é" "AA\"\\", "after quote",
                                                   "raw key", "suffixed", "marked for later"}));
}

TEST(KeyScan, IgnoresCallsThatAreNotTranslations) {
  const char* src = R"src(
    std::string T(std::string_view text);
    auto a = T(variable);
    auto b = T("prefix" + suffix);
    auto c = TErr("error text");
    auto d = FMT("other");
    auto e = obj.T("member"); auto f = ptr->T("member");
    auto g = Other::T("qualified"); auto h = Other::N("qualified");
  )src";
  EXPECT_TRUE(keysOf(src).empty());
}

TEST(KeyScan, ReportsLines) {
  auto keys = ScanKeys("/* a\n b */\nx = T(\"k\");\n", "f.cc");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].line, 3);
  EXPECT_EQ(keys[0].file, "f.cc");
}

TEST(KeyScan, LiteralsAnywhere) {
  std::vector<std::string> got;
  const char* src = "// \"not\"\nauto a = f(\"one \"\n \"two\", 'x', R\"(raw)\"); T(\"k\");";
  for (const SourceKey& k : ScanLiterals(src, "f.cc")) got.push_back(k.key + "@" + std::to_string(k.line));
  EXPECT_EQ(got, (std::vector<std::string>{"one two@2", "raw@3", "k@3"}));
}

}  // namespace
}  // namespace zentu::i18n
