/*
 * Defines the flag and command tables as data and turns a table entry into a live FlagSet. Small
 * builder functions make FlagDef values. BuildCommands fills the command table once, through the
 * function-local static in Commands, and FindCommand looks a word up there. RegisterFlags binds
 * each FlagDef to storage in FlagValues: it translates the help, computes defaults that depend on
 * the environment or the config path, and attaches checks. The FlagValues accessors later read
 * what parsing stored.
 */
#include "cmd/zentu/commands.h"

#include <cstdlib>
#include <iostream>

#include "base/env.h"
#include "build_config.h"
#include "client/config/config.h"
#include "cmd/zentu/account_cmds.h"
#include "cmd/zentu/doctor_cmd.h"
#include "cmd/zentu/pin_cmd.h"
#include "cmd/zentu/profile_cmd.h"
#include "cmd/zentu/remote_cmd.h"
#include "cmd/zentu/status_cmd.h"
#include "cmd/zentu/telemetry_cmd.h"
#include "cmd/zentu/tunnel_cmds.h"
#include "cmd/zentu/update_cmd.h"
#include "cmd/zentu/value_checks.h"
#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

using i18n::N;

// Str's default is a literal unless kind says to compute it; for Env, def holds the variable's
// name rather than a value.
FlagDef Str(std::string name, std::string help, std::string def = "", DefaultKind kind = DefaultKind::Literal) {
  return {.name = std::move(name), .def = std::move(def), .help = std::move(help), .defKind = kind};
}
// Raw keeps the help out of translation, for help that is a list of literal values such as
// tui|plain|json|none.
FlagDef Raw(std::string name, std::string help) {
  return {.name = std::move(name), .help = std::move(help), .translate = false};
}
FlagDef Num(std::string name, std::string help) {
  // The default "0" must stay a decimal string because RegisterFlags converts it with std::stoi,
  // which throws on text that is not a number.
  return {.name = std::move(name), .type = FlagType::Int, .def = "0", .help = std::move(help)};
}
FlagDef Bool(std::string name, std::string help, bool def = false) {
  // Boolean defaults are spelled "true" or "false" because RegisterFlags compares against "true"
  // to get the bool.
  return {.name = std::move(name), .type = FlagType::Bool, .def = def ? "true" : "false", .help = std::move(help)};
}
// The check runs while parsing, so a bad value becomes a flag error (exit 2) before any handler
// code runs.
FlagDef Checked(FlagDef def, FlagCheck check) {
  def.check = std::move(check);
  return def;
}
// A default taken from the environment that may hold a password.
FlagDef Secret(FlagDef def) {
  // HideDefault keeps the value read from the environment out of flag listings; the flag still
  // takes that value as its default.
  def.secret = true;
  return def;
}
// The path is computed when a flag set is built from this entry, not when the table is built.
FlagDef Config() { return Str("config", N("file cấu hình"), "", DefaultKind::ConfigPath); }
FlagDef Name() { return Str("name", N("tên remote"), "cloud"); }

std::vector<FlagDef> TunnelFlags() {
  return {
      Str("subdomain", N("subdomain mong muốn (http)")),
      // Composed with a build setting: the catalogs hold the composed text.
      Str("url", std::string("http: địa chỉ công khai mong muốn, ví dụ ") + build::kExampleURL +
                     " (đặt tên riêng cần gói trả phí)"),
      Checked(Str("host-header", N("ghi đè header Host gửi tới app local")), hostHeaderProblem),
      Num("remote-port", N("cổng công khai mong muốn (tcp)")),
      Secret(Str("auth", N("http: yêu cầu Basic Auth user:password (hoặc @tên bí mật trong Két bí mật; hoặc biến ZENTU_TUNNEL_AUTH)"),
                 "ZENTU_TUNNEL_AUTH", DefaultKind::Env)),
      Str("ip-policy", N("áp dụng chính sách IP đã lưu trên tài khoản (xem trang Chính sách IP)")),
      Str("allow-ip", N("chỉ cho phép các IP/CIDR này truy cập tunnel (phân tách bằng dấu phẩy)")),
      Checked(Str("ttl", N("tự đóng tunnel sau thời gian này, ví dụ 2h, 30m")), ttlProblem),
      Str("domain", N("http: dùng tên miền riêng đã xác minh trên web (gói cho phép)")),
      Bool("global", N("http: dùng tên miền toàn cục <sub>.<global_domain> (không phụ thuộc node)")),
      Bool("tls-passthrough", N("http: edge KHÔNG giải mã TLS (E2E); app local phải tự phục vụ HTTPS — gói Pro trở lên")),
  };
}

using Args = std::vector<std::string>;

std::vector<CommandDef> BuildCommands() {
  // Composed with a build setting: the catalogs hold the composed texts.
  std::string loginAPIHelp = std::string("gốc API của zentu Cloud (mặc định $ZENTU_API hoặc ") + build::kAPIBase + ")";
  std::string authtokenAPIHelp = std::string("gốc API (mặc định $ZENTU_API hoặc ") + build::kAPIBase + ")";
  // The order here is the order that Commands reports and FindCommand searches. Entries with
  // hasFlagSet false (pin and lang) take their arguments without a flag set, and entries with subs
  // take the sub-command word first.
  return {
      {.word = "http", .common = true, .flags = TunnelFlags(), .run = [](const Args& a) { cmdTunnel("http", a); }},
      {.word = "tcp", .common = true, .flags = TunnelFlags(), .run = [](const Args& a) { cmdTunnel("tcp", a); }},
      {.word = "start",
       .common = true,
       .flags = {Str("f", N("tệp cấu hình tunnel (mặc định ./zentu.yml nếu có, nếu không dùng config chung)")),
                 Str("profile", N("chạy hồ sơ tunnel lấy từ tài khoản cloud"))},
       .run = cmdStart},
      {.word = "remote",
       .flags = {Config(), Str("server", N("host:port của zentuserver")),
                 Str("token", N("token (cảnh báo: hiện trong ps; ưu tiên --token-file hoặc nhập khi được hỏi)")),
                 Str("token-file", N("đọc token từ tệp")),
                 Checked(Str("fingerprint", N("ghim fingerprint chứng chỉ (sha256:...)")), fingerprintProblem),
                 Bool("insecure", N("KHÔNG xác minh chứng chỉ (không khuyến nghị)")),
                 Bool("yes", N("chấp nhận fingerprint mà không hỏi")), Bool("default", N("đặt làm remote mặc định"))},
       .subs = {"add", "list", "remove", "default", "test"},
       .run = cmdRemote},
      {.word = "login",
       .flags = {Config(), Str("api", loginAPIHelp), Name(), Bool("no-browser", N("không tự mở trình duyệt")),
                 Bool("qr", N("in mã QR của liên kết (đăng nhập bằng điện thoại khi máy không có trình duyệt)")),
                 Str("api-pin", N("ghim SPKI của control plane: sha256/<base64>[,sha256/<dự phòng>] (xem `zentu pin`)")),
                 Checked(Str("edge-fingerprint", N("ghim fingerprint chứng chỉ của edge (môi trường thử nghiệm)")),
                         fingerprintProblem),
                 Bool("insecure", N("KHÔNG xác minh chứng chỉ edge (chỉ thử nghiệm)"))},
       .run = cmdLogin},
      {.word = "logout", .flags = {Config(), Name()}, .run = cmdLogout},
      {.word = "whoami", .flags = {Config(), Name()}, .run = cmdWhoami},
      {.word = "authtoken", .flags = {Config(), Str("api", authtokenAPIHelp), Name()}, .run = cmdAuthtoken},
      {.word = "pin", .hasFlagSet = false, .run = cmdPin},
      {.word = "nodes", .flags = {Config(), Name(), Str("region", N("chỉ xét vùng này"))}, .run = cmdNodes},
      {.word = "telemetry", .flags = {Config()}, .subs = {"status", "on", "off", "basic"}, .run = cmdTelemetry},
      {.word = "update",
       .flags = {Bool("check", N("chỉ kiểm tra, không cài")),
                 Str("url", N("URL gốc chứa manifest.json(.sig)"), build::kUpdateBase),
                 Str("pubkey", N("khóa công khai Ed25519 (base64) — mặc định dùng khóa nhúng lúc build"))},
       .run = cmdUpdate},
      {.word = "status", .flags = {Config()}, .run = cmdStatus},
      {.word = "doctor", .flags = {Config()}, .run = cmdDoctor},
      {.word = "profile", .flags = {Config()}, .subs = {"list", "push", "pull", "rm"}, .run = cmdProfile},
      {.word = "lang",
       .hasFlagSet = false,
       .subs = {"list", "show", "set", "auto"},
       .run =
           [](const Args& a) {
             // A non-zero status from i18n::Command ends the process with that status after
             // standard output is flushed; zero returns normally, which means success.
             if (int status = i18n::Command(a, std::cout, std::cerr); status != 0) {
               std::cout.flush();
               std::exit(status);
             }
           }},
  };
}

}  // namespace

const std::vector<FlagDef>& CommonFlags() {
  // Built on the first call and kept for the rest of the process; callers hold a reference to it.
  static const std::vector<FlagDef> flags = {
      Str("remote", N("tên remote")),
      Str("node", N("cloud: ép dùng node này (mặc định tự chọn node ping thấp nhất)")),
      Str("region", N("cloud: chỉ xét node trong vùng này")),
      Checked(Raw("ui", "tui|plain|json|none"), uiProblem),
      Str("log-file", N("đường dẫn log hoặc 'off'")),
      Checked(Raw("log-level", "error|warn|info|debug|trace"), logLevelProblem),
      Checked(Raw("log-format", "text|json"), logFormatProblem),
      Config(),
      Bool("log-requests", N("ghi từng request vào file log"), true),
      Bool("allow-remote-addr", N("cho phép forward tới địa chỉ không phải loopback")),
      Bool("no-color", N("tắt màu")),
      Bool("new-subdomain", N("http: bỏ subdomain đã lưu cho địa chỉ này và cấp tên mới")),
      Str("inspect", N("địa chỉ của trình kiểm tra cục bộ (mặc định 127.0.0.1:4040, 'off' để tắt)")),
  };
  return flags;
}

const std::vector<CommandDef>& Commands() {
  // Built once on first use, so the pointers FindCommand returns stay valid for the whole process.
  static const std::vector<CommandDef> cmds = BuildCommands();
  return cmds;
}

const CommandDef* FindCommand(const std::string& word) {
  // This is a linear search by exact word; an unknown word gives nullptr, which a caller must
  // check unless the word is in the table.
  for (const CommandDef& c : Commands())
    if (c.word == word) return &c;
  return nullptr;
}

void RegisterFlags(const std::vector<FlagDef>& defs, FlagSet& fs, FlagValues& values) {
  for (const FlagDef& d : defs) {
    // Help is translated at registration, so it follows the language that is active when the flag
    // set is built.
    std::string help = d.translate ? i18n::T(d.help) : d.help;
    std::string def = d.def;
    // Computed defaults replace def: ConfigPath gives the configuration path, and Env gives the
    // variable's value, e.g. an empty default when ZENTU_TUNNEL_AUTH is unset.
    if (d.defKind == DefaultKind::ConfigPath) def = client::ConfigPath();
    if (d.defKind == DefaultKind::Env) def = Getenv(d.def.c_str());
    switch (d.type) {
      // operator[] creates the entry whose address the flag set keeps; std::map nodes do not move
      // when others are inserted, which is why FlagValues uses it.
      case FlagType::String: fs.String(&values.strings[d.name], d.name, def, help); break;
      case FlagType::Int: fs.Int(&values.ints[d.name], d.name, std::stoi(def), help); break;
      case FlagType::Bool: fs.Bool(&values.bools[d.name], d.name, def == "true", help); break;
    }
    // The check and the hidden default are attached after the flag exists, since both are set by
    // name.
    if (d.check) fs.SetCheck(d.name, d.check);
    if (d.secret) fs.HideDefault(d.name);
  }
}

// at throws std::out_of_range for a name never registered on these values, e.g. a common flag read
// on a command without common flags.
const std::string& FlagValues::str(const std::string& name) const { return strings.at(name); }
int FlagValues::num(const std::string& name) const { return ints.at(name); }
bool FlagValues::on(const std::string& name) const { return bools.at(name); }

}  // namespace zentu::cli
