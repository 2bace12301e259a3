// The catalogs must hold every key the program passes to T, in all six languages, with
// translations that keep the key's placeholders. Keys are found in the sources (the first
// argument of T is a string literal) plus the list below for keys that reach T another way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "build_config.h"
#include "client/nodes.h"
#include "cmd/zentu/account_cmds.h"
#include "cmd/zentu/cli.h"
#include "i18n/embedded_catalog.h"
#include "key_scan.h"
#include "update/notice.h"

namespace zentu::i18n {
namespace {

const char* const kCatalogLangs[] = {"en", "de", "fr", "ja", "ko", "ru"};

// Keys that do not appear as a literal first argument of T: the usage text, the flag help
// texts of the command tables, the new-version notice (some composed with build settings) and
// the node-selection texts that the nodes table and errors translate.
std::vector<std::string> listedKeys() {
  std::vector<std::string> keys = {cli::usageKey(), update::NoticeKey(build::kInstallURL)};
  for (const char* k : client::kTranslatedNodeTexts) keys.emplace_back(k);
  keys.push_back(cli::authtokenUsageKey());
  auto add = [&](const std::vector<cli::FlagDef>& flags) {
    for (const auto& f : flags)
      if (f.translate) keys.push_back(f.help);
  };
  add(cli::CommonFlags());
  for (const auto& cmd : cli::Commands()) add(cmd.flags);
  return keys;
}

// Reads one catalog and notes anything but a flat object of strings with distinct names.
class CatalogReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, std::string> entries;
  std::vector<std::string> problems;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1) entries[key_] = value;
    return depth_ == 1 || scalar();
  }
  bool start_object(std::size_t) override { return open(depth_ == 0); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& key) override {
    if (depth_ == 1) {
      if (entries.count(key)) problems.push_back("duplicate key " + key);
      key_ = key;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    problems.push_back(e.what());
    return false;
  }

 private:
  bool scalar() {
    if (depth_ <= 1) problems.push_back(depth_ == 0 ? "not an object" : "value of " + key_ + " is not a string");
    return true;
  }
  bool open(bool allowed) {
    if (!allowed && depth_ <= 1) scalar();
    ++depth_;
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

struct Catalog {
  std::map<std::string, std::string> entries;
  std::vector<std::string> problems;
};

const std::map<std::string, Catalog>& catalogs() {
  static const std::map<std::string, Catalog> all = [] {
    std::map<std::string, Catalog> out;
    for (const char* lang : kCatalogLangs) {
      CatalogReader reader;
      std::string_view text = EmbeddedCatalog(lang);
      if (text.empty()) reader.problems.push_back("no embedded catalog");
      else nlohmann::json::sax_parse(text, &reader);
      out[lang] = {std::move(reader.entries), std::move(reader.problems)};
    }
    return out;
  }();
  return all;
}

// The Go-style directives of a text in order. Field widths are left out (a translation may
// need a wider column); flags, '*', precision and verb must match since they decide which
// argument is consumed and how.
std::vector<std::string> placeholders(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 1 < s.size() && s[i + 1] == '%') {
      ++i;
      continue;
    }
    std::string d = "%";
    size_t j = i + 1;
    while (j < s.size() && std::string_view("+-# 0").find(s[j]) != std::string_view::npos) d += s[j++];
    if (j < s.size() && s[j] == '*') d += s[j++];
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '.') {
      d += s[j++];
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '*')) d += s[j++];
    }
    if (j < s.size()) d += s[j];
    out.push_back(d);
    i = j;
  }
  return out;
}

size_t leadingNewlines(std::string_view s) { return s.find_first_not_of('\n') == std::string_view::npos ? s.size() : s.find_first_not_of('\n'); }
size_t trailingNewlines(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\n') ++n;
  return n;
}

TEST(Catalog, PlaceholderReading) {
  EXPECT_EQ(placeholders("a %s b %-8s %.1f %5.0f%% %q %*d %v"),
            (std::vector<std::string>{"%s", "%-s", "%.1f", "%.0f", "%q", "%*d", "%v"}));
}

TEST(Catalog, EachIsAFlatObjectOfStrings) {
  for (const auto& [lang, cat] : catalogs()) {
    EXPECT_TRUE(cat.problems.empty()) << lang << ": " << testing::PrintToString(cat.problems);
    EXPECT_FALSE(cat.entries.empty()) << lang;
  }
}

TEST(Catalog, AllHoldTheSameKeys) {
  const auto& en = catalogs().at("en").entries;
  for (const auto& [lang, cat] : catalogs()) {
    for (const auto& [key, _] : en) EXPECT_TRUE(cat.entries.count(key)) << lang << " lacks " << testing::PrintToString(key);
    for (const auto& [key, _] : cat.entries) EXPECT_TRUE(en.count(key)) << lang << " has extra " << testing::PrintToString(key);
  }
}

TEST(Catalog, TranslationsKeepPlaceholdersAndLayout) {
  for (const auto& [lang, cat] : catalogs()) {
    for (const auto& [key, value] : cat.entries) {
      SCOPED_TRACE(lang + ": " + testing::PrintToString(key));
      EXPECT_FALSE(value.empty());
      EXPECT_EQ(placeholders(value), placeholders(key));
      EXPECT_EQ(std::count(value.begin(), value.end(), '\t'), std::count(key.begin(), key.end(), '\t'));
      EXPECT_EQ(leadingNewlines(value), leadingNewlines(key));
      EXPECT_EQ(trailingNewlines(value), trailingNewlines(key));
    }
  }
}

// True when `text` holds a template variable that was not filled in: @NAME@.
bool hasUnfilledSetting(std::string_view text) {
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (end > at + 1 && end < text.size() && text[end] == '@') return true;
  }
  return false;
}

TEST(Catalog, BuildSettingsAreFilledIn) {
  EXPECT_TRUE(hasUnfilledSetting("a <@ZENTU_X@...>"));
  EXPECT_FALSE(hasUnfilledSetting("u:p|@secret] @ x@"));
  for (const char* lang : kCatalogLangs) {
    std::string text(EmbeddedCatalog(lang));
    EXPECT_FALSE(hasUnfilledSetting(text)) << lang;
    EXPECT_NE(text.find(build::kAuthtokenPrefix), std::string::npos) << lang;
  }
}

TEST(Catalog, HoldsEveryKeyTheProgramUses) {
  std::vector<SourceKey> keys = ScanTree({ZENTU_SOURCE_DIR "/src", ZENTU_SOURCE_DIR "/tools"});
  // The lang command's own texts prove that the scan found the sources.
  ASSERT_TRUE(std::any_of(keys.begin(), keys.end(), [](const SourceKey& k) { return k.key == "Đã đặt ngôn ngữ: %s"; }))
      << "no T(...) keys found under " ZENTU_SOURCE_DIR;
  for (const std::string& key : listedKeys()) keys.push_back({key, "catalog_test.cc (listed)", 0});

  for (const SourceKey& k : keys) {
    for (const auto& [lang, cat] : catalogs()) {
      auto it = cat.entries.find(k.key);
      EXPECT_TRUE(it != cat.entries.end() && !it->second.empty())
          << lang << " has no translation of " << testing::PrintToString(k.key) << " (" << k.file << ":" << k.line << ")";
    }
  }
}

}  // namespace
}  // namespace zentu::i18n
