// The catalogs must hold every key the program passes to T, in all six languages, with
// translations that keep the key's placeholders. Keys are found in the sources (the first
// argument of T is a string literal) plus the list below for keys that reach T another way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "base/utf8.h"
#include "build_config.h"
#include "client/cloud/nodes.h"
#include "client/config/local_addr.h"
#include "cmd/zentu/account_cmds.h"
#include "cmd/zentu/cli.h"
#include "i18n/embedded_catalog.h"
#include "i18n/i18n.h"
#include "key_scan.h"
#include "update/notice.h"

namespace zentu::i18n {
namespace {

const char* const kCatalogLangs[] = {"en", "de", "fr", "ja", "ko", "ru"};

// Keys that do not appear as a literal first argument of T: the usage text, the flag help
// texts of the command tables, the new-version notice (some composed with build settings), and
// the node-selection texts and the missing-address error that TErr translates where shown.
std::vector<std::string> listedKeys() {
  std::vector<std::string> keys = {cli::usageKey(), update::NoticeKey(build::kInstallURL)};
  for (const char* k : client::kTranslatedNodeTexts) keys.emplace_back(k);
  keys.emplace_back(client::kMissingAddr);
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

// Texts of the program that stay in Vietnamese in every language: errors of the engine, the
// session, the probe, the token store, the cloud session and node selection, the update
// package and the address rules (most of them carry values), the fixed answers to visitors and
// the masked header value, and language names shown as they are.
const char* const kBaseLanguageTexts[] = {
    // engine and session
    "tunnel đã hết hạn (", "hết thời gian chờ server tạo tunnel", "mất kết nối tới server", "bị ngắt: ",
    "server đóng kết nối khi bắt tay", "phản hồi bắt tay không hợp lệ", "server không gửi chứng chỉ",
    "fingerprint chứng chỉ KHÔNG khớp (nhận sha256:%s, đã ghim sha256:%s) — có thể bị giả mạo; nếu server đổi "
    "chứng chỉ có chủ đích, chạy lại `zentu remote add`",
    // probe and certificate fetch
    "server không phản hồi", "phản hồi không hợp lệ", "địa chỉ server phải có dạng host:port: %w",
    // forwarding and local addresses
    "502 — zentu không kết nối được tới ", "400 — yêu cầu không hợp lệ (", "[đã che]",
    "địa chỉ local không hợp lệ %q: %w",
    "%s không phải địa chỉ loopback; thêm --allow-remote-addr nếu bạn thực sự muốn forward tới máy khác trong LAN",
    "không phân giải được tên máy %q (kiểm tra tên/DNS/VPN, hoặc dùng địa chỉ IP): %w",
    // token store, API client, cloud session and node selection
    "token của %q nằm trong kho hệ điều hành nhưng không truy cập được", "không đọc được token %q từ %s: %v",
    "chưa có token cho remote %q — chạy: zentu remote add %s --server ... --token ...",
    "mã đã hết hạn, hãy chạy lại `zentu login`", "bạn (hoặc người dùng) đã từ chối yêu cầu đăng nhập",
    "SPKI pin không khớp: chuỗi chứng chỉ của ",
    " không chứa khóa công khai đã ghim (có thể bị MITM hoặc chứng chỉ đã đổi khóa)",
    "thiết bị đã bị thu hồi hoặc phiên hết hạn — chạy `zentu login`", " chưa sẵn sàng, sẽ thử node khác",
    "phiên đăng nhập không còn hiệu lực — chạy `zentu login`: ", "không lưu được refresh token mới: ",
    "quá tải (%.0f%%)", "ngoài vùng ", "node %q không kết nối được",
    "node %q không tồn tại hoặc không khả dụng cho gói của bạn", "không có node khả dụng trong vùng %q",
    // update
    "phiên bản không hợp lệ: %q", "manifest có phiên bản %s thấp hơn bản đang chạy %s — từ chối (chống hạ cấp)",
    "bản %s không có tệp cho nền tảng %s", "URL tải không hợp lệ: %s", "không ghi được vào %s (cần quyền ghi): %w",
    // language names
    "Tiếng Việt", "Français",
};

// True when `s` holds a Latin letter with a diacritic (the ranges Vietnamese writes in): a
// Vietnamese text.
bool looksVietnamese(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeUtf8(s, i, &len);
    bool latin = (r >= 0xC0 && r <= 0x24F && r != 0xD7 && r != 0xF7) || (r >= 0x1E00 && r <= 0x1EFF);
    if (latin) return true;
    i += len;
  }
  return false;
}

// Every Vietnamese literal in the sources is part of a catalog key, or is one of the texts
// above that stay in the source language. A new text must take one side or the other.
TEST(Catalog, EveryVietnameseTextIsTranslatedOrStaysOnPurpose) {
  const auto& en = catalogs().at("en").entries;
  std::set<std::string> base(std::begin(kBaseLanguageTexts), std::end(kBaseLanguageTexts));
  std::set<std::string> seen;
  for (const SourceKey& lit : ScanTree({ZENTU_SOURCE_DIR "/src"}, ScanLiterals)) {
    if (!looksVietnamese(lit.key)) continue;
    if (base.count(lit.key)) {
      seen.insert(lit.key);
      continue;
    }
    bool inKey =
        std::any_of(en.begin(), en.end(), [&](const auto& e) { return e.first.find(lit.key) != std::string::npos; });
    EXPECT_TRUE(inKey) << testing::PrintToString(lit.key) << " (" << lit.file << ":" << lit.line
                       << ") is in no catalog key: pass it to T, or list it as a base-language text";
  }
  // A listed text is still in the sources, and no catalog translates it.
  for (const std::string& text : base) {
    EXPECT_TRUE(seen.count(text)) << "not in the sources: " << testing::PrintToString(text);
    EXPECT_FALSE(en.count(text)) << "listed and translated: " << testing::PrintToString(text);
  }
}

// Errors of deeper layers reach the user behind a prefix; TErr finds the translated tail in
// the real catalog, and a base-language text passes unchanged.
TEST(Catalog, ErrorTailsOfDeeperLayers) {
  ASSERT_TRUE(Set("en"));
  EXPECT_EQ(TErr(std::string("tunnel \"web\": ") + client::kMissingAddr), "tunnel \"web\": missing local address");
  EXPECT_EQ(TErr(std::string("x: ") + client::kNoNodes), "x: no nodes available yet");
  EXPECT_EQ(TErr("kicked: tunnel đã hết hạn (ttl)"), "kicked: tunnel đã hết hạn (ttl)");
}

}  // namespace
}  // namespace zentu::i18n
