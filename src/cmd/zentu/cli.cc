/*
 * Shared plumbing of the command handlers: fatal error output, flag parsing, the common tunnel
 * flags and the usage text. A handler calls parseCommand, which builds a FlagSet from the
 * command's table entry, parses it with parse and, for commands that have common flags, copies
 * them into a Common. loadConfig then lays that Common over the configuration file. Failure paths
 * end the process here rather than returning: exit status 1 from dieText, 2 for a flag error and 0
 * for help.
 */
#include "cmd/zentu/cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "build_config.h"
#include "cmd/zentu/config_file.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {

void dieText(const std::string& message) {
  // Standard output is flushed first so that whatever the command already printed appears before
  // the error line.
  std::cout.flush();
  // Errors carry texts of servers and files; none may reach the terminal as a command.
  std::string line = i18n::T("lỗi: ") + tui::clean(i18n::TErr(message)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

std::vector<std::string> parse(FlagSet& fs, std::span<const std::string> args) {
  FlagSet::Parsed r = ParseInterleaved(fs, args);
  switch (r.outcome) {
    case FlagSet::Outcome::Ok: return r.positionals;
    case FlagSet::Outcome::Help:
      std::cerr << fs.Usage() << std::flush;
      std::exit(0);
    case FlagSet::Outcome::Error:
      std::cerr << r.error << "\n" << fs.Usage() << std::flush;
      std::exit(2);
  }
  return {};
}

void addCommon(FlagSet& fs, FlagValues& values) { RegisterFlags(CommonFlags(), fs, values); }

Common commonFrom(const FlagValues& v) {
  Common c;
  c.remote = v.str("remote");
  c.ui = v.str("ui");
  c.logFile = v.str("log-file");
  c.logLevel = v.str("log-level");
  c.logFormat = v.str("log-format");
  c.node = v.str("node");
  c.region = v.str("region");
  c.inspect = v.str("inspect");
  c.logRequests = v.on("log-requests");
  c.allowRemote = v.on("allow-remote-addr");
  c.noColor = v.on("no-color");
  c.newSub = v.on("new-subdomain");
  c.cfgPath = v.str("config");
  return c;
}

Invocation parseCommand(const CommandDef& cmd, std::span<const std::string> args) {
  Invocation inv;
  FlagSet fs(cmd.word);
  // The common flags are registered before the command's own flags.
  if (cmd.common) addCommon(fs, inv.values);
  RegisterFlags(cmd.flags, fs, inv.values);
  inv.positionals = parse(fs, args);
  // Only commands with common flags have those names in values, and FlagValues::str throws
  // std::out_of_range on an unknown name, so commonFrom runs under the same test as addCommon.
  if (cmd.common) inv.common = commonFrom(inv.values);
  return inv;
}

client::Config loadConfig(const Common& common) {
  client::Config cfg = readConfigOrDie(common.cfgPath);
  // A flag replaces the file's value only when it was given, i.e. is non-empty; remote, node,
  // region, allow-remote-addr, no-color and new-subdomain are not laid over the configuration
  // here.
  if (!common.ui.empty()) cfg.UI = common.ui;
  if (!common.logFile.empty()) cfg.Log.File = common.logFile;
  if (!common.logLevel.empty()) cfg.Log.Level = common.logLevel;
  if (!common.logFormat.empty()) cfg.Log.Format = common.logFormat;
  // log-requests defaults to true, so only an explicit false can be told apart from not given; a
  // true flag leaves the file's setting as it is.
  if (!common.logRequests) cfg.Log.Requests = false;
  if (!common.inspect.empty()) cfg.Inspect = common.inspect;
  return cfg;
}

// The key is the source-language text itself, with %s where usageText puts the version; the
// authtoken prefix comes from a build setting, so the catalogs hold the text as composed.
std::string usageKey() {
  return std::string(
             "zentu %s — đưa localhost ra internet\n"
             "\n"
             "Dùng:\n"
             "  zentu http <port|addr> [--remote R] [--subdomain S] [--host-header H] [--tls-passthrough] [--auth u:p|@secret] [--allow-ip ip,cidr] [--ip-policy name] [--ttl 2h] [--domain d] [--global]\n"
             "  zentu tcp  <port|addr> [--remote R] [--remote-port N]\n"
             "  zentu login [--api URL] [--name cloud] [--no-browser]   # đăng nhập zentu Cloud qua liên kết\n"
             "  zentu authtoken <") +
         build::kAuthtokenPrefix +
         "...> [--api URL]   # dùng authtoken tạo trên web (CI/CD)\n"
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

// Translation happens before formatting, so the catalog lookup sees %s rather than the version
// number.
std::string usageText() { return Sprintf(i18n::T(usageKey()), build::kVersion); }

}  // namespace zentu::cli
