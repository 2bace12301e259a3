// The catalogs must hold every key the program passes to T, in all six languages, with
// translations that keep the key's placeholders. Keys are found in the sources (the first
// argument of T is a string literal) plus the list below for keys that reach T another way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "build_config.h"
#include "i18n/embedded_catalog.h"
#include "key_scan.h"

namespace zentu::i18n {
namespace {

const char* const kCatalogLangs[] = {"en", "de", "fr", "ja", "ko", "ru"};

std::string usageText() {
  const std::string prefix = build::kAuthtokenPrefix;
  return "zentu %s — đưa localhost ra internet\n"
         "\n"
         "Dùng:\n"
         "  zentu http <port|addr> [--remote R] [--subdomain S] [--host-header H] [--tls-passthrough] [--auth u:p|@secret] [--allow-ip ip,cidr] [--ip-policy name] [--ttl 2h] [--domain d] [--global]\n"
         "  zentu tcp  <port|addr> [--remote R] [--remote-port N]\n"
         "  zentu login [--api URL] [--name cloud] [--no-browser]   # đăng nhập zentu Cloud qua liên kết\n"
         "  zentu authtoken <" + prefix + "...> [--api URL]   # dùng authtoken tạo trên web (CI/CD)\n"
         "  zentu telemetry [status|on|off|basic]       # sự kiện kết nối gửi về tài khoản của bạn (remote tự host)\n"
         "  zentu profile list|push <tên> [tunnel...]|pull <tên>|rm <tên>   # hồ sơ tunnel đồng bộ qua tài khoản\n"
         "  zentu start --profile <tên>                  # chạy hồ sơ lấy từ tài khoản\n"
         "  zentu status | doctor                        # trạng thái / chẩn đoán cấu hình\n"
         "  zentu update [--check]                       # cập nhật CLI (xác minh chữ ký Ed25519 + SHA-256)\n"
         "  zentu pin <host[:443]>                      # in SPKI pin của chuỗi chứng chỉ (để ghim control plane)\n"
         "  zentu nodes [--name cloud]                   # danh sách node cloud + RTT đo được\n"
         "  zentu logout | whoami [--name cloud]\n"
         "  zentu start [name...] [-f file]        # mở các tunnel khai báo trong config/tệp\n"
         "  zentu remote add <tên> --server host:port [--token T|--token-file F] [--fingerprint F] [--insecure] [--yes] [--default]\n"
         "  zentu remote list | remove <tên> | default <tên> | test [tên]\n"
         "  zentu lang [list|show|set <mã>|auto]   # ngôn ngữ giao diện: en vi de ja fr ru ko\n"
         "  zentu version\n"
         "\n"
         "Cờ chung: --ui tui|plain|json|none  --log-file <path|off>  --log-level L  --log-format text|json\n"
         "          --log-requests=false  --allow-remote-addr  --no-color\n";
}

// Keys that do not appear as a literal first argument of T.
std::vector<std::string> listedKeys() {
  const std::string apiBase = build::kAPIBase;
  const std::string exampleURL = build::kExampleURL;
  return {
      // Composed with build settings.
      usageText(),
      "http: địa chỉ công khai mong muốn, ví dụ " + exampleURL + " (đặt tên riêng cần gói trả phí)",
      "gốc API của zentu Cloud (mặc định $ZENTU_API hoặc " + apiBase + ")",
      "gốc API (mặc định $ZENTU_API hoặc " + apiBase + ")",
      // Flag help texts, translated when a flag set is built from its table.
      "tên remote",
      "cloud: ép dùng node này (mặc định tự chọn node ping thấp nhất)",
      "cloud: chỉ xét node trong vùng này",
      "đường dẫn log hoặc 'off'",
      "file cấu hình",
      "ghi từng request vào file log",
      "cho phép forward tới địa chỉ không phải loopback",
      "tắt màu",
      "http: bỏ subdomain đã lưu cho địa chỉ này và cấp tên mới",
      "subdomain mong muốn (http)",
      "ghi đè header Host gửi tới app local",
      "cổng công khai mong muốn (tcp)",
      "http: yêu cầu Basic Auth user:password (hoặc @tên bí mật trong Két bí mật; hoặc biến ZENTU_TUNNEL_AUTH)",
      "áp dụng chính sách IP đã lưu trên tài khoản (xem trang Chính sách IP)",
      "chỉ cho phép các IP/CIDR này truy cập tunnel (phân tách bằng dấu phẩy)",
      "tự đóng tunnel sau thời gian này, ví dụ 2h, 30m",
      "http: dùng tên miền riêng đã xác minh trên web (gói cho phép)",
      "http: dùng tên miền toàn cục <sub>.<global_domain> (không phụ thuộc node)",
      "http: edge KHÔNG giải mã TLS (E2E); app local phải tự phục vụ HTTPS — gói Pro trở lên",
      "tệp cấu hình tunnel (mặc định ./zentu.yml nếu có, nếu không dùng config chung)",
      "chạy hồ sơ tunnel lấy từ tài khoản cloud",
      "host:port của zentuserver",
      "token (cảnh báo: hiện trong ps; ưu tiên --token-file hoặc nhập khi được hỏi)",
      "đọc token từ tệp",
      "ghim fingerprint chứng chỉ (sha256:...)",
      "KHÔNG xác minh chứng chỉ (không khuyến nghị)",
      "chấp nhận fingerprint mà không hỏi",
      "đặt làm remote mặc định",
      "không tự mở trình duyệt",
      "in mã QR của liên kết (đăng nhập bằng điện thoại khi máy không có trình duyệt)",
      "ghim SPKI của control plane: sha256/<base64>[,sha256/<dự phòng>] (xem `zentu pin`)",
      "ghim fingerprint chứng chỉ của edge (môi trường thử nghiệm)",
      "KHÔNG xác minh chứng chỉ edge (chỉ thử nghiệm)",
      "chỉ xét vùng này",
      "chỉ kiểm tra, không cài",
      "URL gốc chứa manifest.json(.sig)",
      "khóa công khai Ed25519 (base64) — mặc định dùng khóa nhúng lúc build",
  };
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
