#include "cmd/zentu/commands.h"

#include <stdexcept>

#include "base/env.h"
#include "build_config.h"
#include "client/config.h"
#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

// Marks a catalog key that is translated later, when the flag set is built.
constexpr const char* Key(const char* text) { return text; }

FlagDef Str(std::string name, std::string help, std::string def = "", DefaultKind kind = DefaultKind::Literal) {
  return FlagDef{std::move(name), FlagType::String, std::move(def), std::move(help), true, kind};
}
FlagDef Raw(std::string name, std::string help) {
  return FlagDef{std::move(name), FlagType::String, "", std::move(help), false, DefaultKind::Literal};
}
FlagDef Num(std::string name, std::string help) {
  return FlagDef{std::move(name), FlagType::Int, "0", std::move(help), true, DefaultKind::Literal};
}
FlagDef Bool(std::string name, std::string help, bool def = false) {
  return FlagDef{std::move(name), FlagType::Bool, def ? "true" : "false", std::move(help), true, DefaultKind::Literal};
}
FlagDef Config() { return Str("config", Key("file cấu hình"), "", DefaultKind::ConfigPath); }
FlagDef Name() { return Str("name", Key("tên remote"), "cloud"); }

std::vector<FlagDef> TunnelFlags() {
  return {
      Str("subdomain", Key("subdomain mong muốn (http)")),
      // Composed with a build setting: the catalogs hold the composed text.
      Str("url", std::string("http: địa chỉ công khai mong muốn, ví dụ ") + build::kExampleURL +
                     " (đặt tên riêng cần gói trả phí)"),
      Str("host-header", Key("ghi đè header Host gửi tới app local")),
      Num("remote-port", Key("cổng công khai mong muốn (tcp)")),
      Str("auth", Key("http: yêu cầu Basic Auth user:password (hoặc @tên bí mật trong Két bí mật; hoặc biến ZENTU_TUNNEL_AUTH)"),
          "ZENTU_TUNNEL_AUTH", DefaultKind::Env),
      Str("ip-policy", Key("áp dụng chính sách IP đã lưu trên tài khoản (xem trang Chính sách IP)")),
      Str("allow-ip", Key("chỉ cho phép các IP/CIDR này truy cập tunnel (phân tách bằng dấu phẩy)")),
      Str("ttl", Key("tự đóng tunnel sau thời gian này, ví dụ 2h, 30m")),
      Str("domain", Key("http: dùng tên miền riêng đã xác minh trên web (gói cho phép)")),
      Bool("global", Key("http: dùng tên miền toàn cục <sub>.<global_domain> (không phụ thuộc node)")),
      Bool("tls-passthrough", Key("http: edge KHÔNG giải mã TLS (E2E); app local phải tự phục vụ HTTPS — gói Pro trở lên")),
  };
}

std::vector<CommandDef> BuildCommands() {
  // Composed with a build setting: the catalogs hold the composed texts.
  std::string loginAPIHelp = std::string("gốc API của zentu Cloud (mặc định $ZENTU_API hoặc ") + build::kAPIBase + ")";
  std::string authtokenAPIHelp = std::string("gốc API (mặc định $ZENTU_API hoặc ") + build::kAPIBase + ")";
  std::vector<CommandDef> cmds;
  cmds.push_back({"http", true, true, TunnelFlags()});
  cmds.push_back({"tcp", true, true, TunnelFlags()});
  cmds.push_back({"start", true, true,
                  {Str("f", Key("tệp cấu hình tunnel (mặc định ./zentu.yml nếu có, nếu không dùng config chung)")),
                   Str("profile", Key("chạy hồ sơ tunnel lấy từ tài khoản cloud"))}});
  cmds.push_back({"remote", false, true,
                  {Config(), Str("server", Key("host:port của zentuserver")),
                   Str("token", Key("token (cảnh báo: hiện trong ps; ưu tiên --token-file hoặc nhập khi được hỏi)")),
                   Str("token-file", Key("đọc token từ tệp")),
                   Str("fingerprint", Key("ghim fingerprint chứng chỉ (sha256:...)")),
                   Bool("insecure", Key("KHÔNG xác minh chứng chỉ (không khuyến nghị)")),
                   Bool("yes", Key("chấp nhận fingerprint mà không hỏi")),
                   Bool("default", Key("đặt làm remote mặc định"))}});
  cmds.push_back({"login", false, true,
                  {Config(), Str("api", loginAPIHelp), Name(), Bool("no-browser", Key("không tự mở trình duyệt")),
                   Bool("qr", Key("in mã QR của liên kết (đăng nhập bằng điện thoại khi máy không có trình duyệt)")),
                   Str("api-pin", Key("ghim SPKI của control plane: sha256/<base64>[,sha256/<dự phòng>] (xem `zentu pin`)")),
                   Str("edge-fingerprint", Key("ghim fingerprint chứng chỉ của edge (môi trường thử nghiệm)")),
                   Bool("insecure", Key("KHÔNG xác minh chứng chỉ edge (chỉ thử nghiệm)"))}});
  cmds.push_back({"logout", false, true, {Config(), Name()}});
  cmds.push_back({"whoami", false, true, {Config(), Name()}});
  cmds.push_back({"authtoken", false, true, {Config(), Str("api", authtokenAPIHelp), Name()}});
  cmds.push_back({"pin", false, false, {}});
  cmds.push_back({"nodes", false, true, {Config(), Name(), Str("region", Key("chỉ xét vùng này"))}});
  cmds.push_back({"telemetry", false, true, {Config()}});
  cmds.push_back({"update", false, true,
                  {Bool("check", Key("chỉ kiểm tra, không cài")),
                   Str("url", Key("URL gốc chứa manifest.json(.sig)"), build::kUpdateBase),
                   Str("pubkey", Key("khóa công khai Ed25519 (base64) — mặc định dùng khóa nhúng lúc build"))}});
  cmds.push_back({"status", false, true, {Config()}});
  cmds.push_back({"doctor", false, true, {Config()}});
  cmds.push_back({"profile", false, true, {Config()}});
  cmds.push_back({"lang", false, false, {}});
  return cmds;
}

}  // namespace

const std::vector<FlagDef>& CommonFlags() {
  static const std::vector<FlagDef> flags = {
      Str("remote", Key("tên remote")),
      Str("node", Key("cloud: ép dùng node này (mặc định tự chọn node ping thấp nhất)")),
      Str("region", Key("cloud: chỉ xét node trong vùng này")),
      Raw("ui", "tui|plain|json|none"),
      Str("log-file", Key("đường dẫn log hoặc 'off'")),
      Raw("log-level", "error|warn|info|debug|trace"),
      Raw("log-format", "text|json"),
      Config(),
      Bool("log-requests", Key("ghi từng request vào file log"), true),
      Bool("allow-remote-addr", Key("cho phép forward tới địa chỉ không phải loopback")),
      Bool("no-color", Key("tắt màu")),
      Bool("new-subdomain", Key("http: bỏ subdomain đã lưu cho địa chỉ này và cấp tên mới")),
  };
  return flags;
}

const std::vector<CommandDef>& Commands() {
  static const std::vector<CommandDef> cmds = BuildCommands();
  return cmds;
}

const CommandDef* FindCommand(const std::string& word) {
  for (const CommandDef& c : Commands())
    if (c.word == word) return &c;
  return nullptr;
}

void RegisterFlags(const std::vector<FlagDef>& defs, FlagSet& fs, FlagValues& values) {
  for (const FlagDef& d : defs) {
    std::string help = d.translate ? i18n::T(d.help) : d.help;
    std::string def = d.def;
    if (d.defKind == DefaultKind::ConfigPath) def = client::ConfigPath();
    if (d.defKind == DefaultKind::Env) def = Getenv(d.def.c_str());
    switch (d.type) {
      case FlagType::String: fs.String(&values.strings[d.name], d.name, def, help); break;
      case FlagType::Int: fs.Int(&values.ints[d.name], d.name, std::stoi(def), help); break;
      case FlagType::Bool: fs.Bool(&values.bools[d.name], d.name, def == "true", help); break;
    }
  }
}

const std::string& FlagValues::str(const std::string& name) const { return strings.at(name); }
int FlagValues::num(const std::string& name) const { return ints.at(name); }
bool FlagValues::on(const std::string& name) const { return bools.at(name); }

}  // namespace zentu::cli
