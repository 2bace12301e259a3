#include "cmd/zentu/remote_cmd.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <span>

#include "base/env.h"
#include "base/fs.h"
#include "base/host_port.h"
#include "base/platform.h"
#include "base/read_secret.h"
#include "base/strings.h"
#include "base/tab_writer.h"
#include "base/time_text.h"
#include "build_config.h"
#include "client/config/config.h"
#include "client/config/keystore.h"
#include "client/connect/fetch_cert.h"
#include "client/connect/tlsconf.h"
#include "client/tunnel/probe.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {
namespace {

namespace asio = boost::asio;
using i18n::T;

// A token is a line of text; a larger file is not a token file.
constexpr size_t kMaxTokenFile = 64 * 1024;

// Runs one coroutine to its end on a context of its own (the commands have no other I/O).
template <class R>
R runSync(asio::awaitable<R> co) {
  asio::io_context io;
  std::optional<R> out;
  std::exception_ptr failure;
  auto wrap = [](asio::awaitable<R> inner, std::optional<R>& dst) -> asio::awaitable<void> {
    dst.emplace(co_await std::move(inner));
  };
  asio::co_spawn(io, wrap(std::move(co), out), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

struct RemoteArgs {
  const FlagValues& flags;
  std::vector<std::string> names;
  std::string cfgPath;
  client::Config config;
};

// --token-file, --token, ZENTU_TOKEN, then a prompt. `prompted` tells whether it asked.
std::string readToken(const FlagValues& f, bool& prompted) {
  prompted = false;
  if (const std::string& file = f.str("token-file"); !file.empty()) {
    auto data = ReadFile(file, kMaxTokenFile);
    if (!data) die("%v", data.error());
    std::string token(TrimSpace(*data));
    // A named token file that holds nothing is a mistake, not a cue to look elsewhere.
    if (token.empty()) dieText(T("thiếu token"));
    return token;
  }
  if (!f.str("token").empty()) return f.str("token");
  if (std::string env = Getenv("ZENTU_TOKEN"); !env.empty()) return env;
  prompted = true;
  std::cerr << "Token: " << std::flush;
  const bool terminal = IsTerminal(STDIN_FILENO);
  std::string line = ReadSecretLine(std::cin, STDIN_FILENO);
  if (terminal) std::cerr << "\n" << std::flush;
  return std::string(TrimSpace(line));
}

// Trust on first use: a certificate from a public authority needs no pin; a self-signed one
// is shown and pinned once the user agrees (or --yes says so).
void decideTrust(const std::string& server, bool yes, client::Remote& r) {
  auto info = runSync(client::FetchCert(server));
  if (!info) die(T("không lấy được chứng chỉ từ %s: %v"), server, info.error());
  if (info->SystemValid) {
    std::cout << T("Chứng chỉ hợp lệ (CA công khai), hết hạn %s\n", FormatRFC3339(info->NotAfter, Zone::UTC).substr(0, 10));
    return;
  }
  std::cout << T("Server %s dùng chứng chỉ KHÔNG nằm trong CA công khai (tự ký).\n  Subject:     %s\n  Fingerprint: %s\n",
                 server, tui::clean(info->Subject), info->Fingerprint);
  if (!yes) {
    std::cout << T("So khớp fingerprint với server (xem log khởi động của zentuserver). Tin cậy và ghim? [y/N] ")
              << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    answer = ToLowerASCII(TrimSpace(answer));
    if (answer.empty() || answer[0] != 'y') dieText(T("đã hủy"));
  }
  r.Fingerprint = info->Fingerprint;
}

void add(const RemoteArgs& a) {
  const std::string server = a.flags.str("server");
  if (a.names.size() != 1 || server.empty()) dieText(T("dùng: zentu remote add <tên> --server host:port [--token ...]"));
  const std::string& name = a.names[0];

  bool prompted = false;
  std::string token = readToken(a.flags, prompted);
  if (!prompted && !a.flags.str("token").empty())
    std::cerr << T("Lưu ý: --token xuất hiện trong danh sách tiến trình; cân nhắc --token-file.") << "\n" << std::flush;
  if (token.empty()) dieText(T("thiếu token"));

  client::Remote r;
  r.Type = "selfhosted";
  r.Server = server;
  r.Fingerprint = a.flags.str("fingerprint");
  r.Insecure = a.flags.on("insecure");
  if (r.Fingerprint.empty() && !r.Insecure) {
    decideTrust(server, a.flags.on("yes"), r);
  } else if (auto hp = SplitHostPort(server); !hp) {
    // Not contacted now, but a run could never dial it: refuse before anything is stored.
    die("%v", Errorf("địa chỉ server phải có dạng host:port: %w", hp.error()));
  }

  if (auto st = client::SaveToken(name, token); !st) die("%v", st.error());
  const client::Config saved = updateConfig(a.cfgPath, [&](client::Config& stored) {
    stored.Remotes[name] = r;
    if (stored.DefaultRemote.empty() || a.flags.on("default")) stored.DefaultRemote = name;
    return Status{};
  });
  std::cout << T("Đã thêm remote %q → %s", name, server);
  if (saved.DefaultRemote == name) std::cout << T(" (mặc định)");
  std::cout << "\n" << T("Kiểm tra: zentu remote test") << " " << name << "\n";
}

// "sha256:" and the first 16 digits of the normalised pin, "…" when there were more.
std::string pinCell(const client::Remote& r) {
  if (r.Insecure) return T("KHÔNG (insecure)");
  if (r.Fingerprint.empty()) return T("CA công khai");
  const std::string fp = client::normFP(r.Fingerprint);
  if (CodePoints(fp) <= 16) return "sha256:" + fp;
  size_t end = 0;  // byte offset after 16 code points, so a cut never splits a character
  for (int n = 0; end < fp.size(); ++end)
    if ((static_cast<unsigned char>(fp[end]) & 0xC0) != 0x80 && n++ == 16) break;
  return "sha256:" + fp.substr(0, end) + "…";
}

void list(const RemoteArgs& a) {
  TabWriter w({.minWidth = 0, .tabWidth = 4, .padding = 2});
  w.Write(T("TÊN\tSERVER\tGHIM CHỨNG CHỈ\tMẶC ĐỊNH")).Write("\n");
  for (const auto& [name, r] : a.config.Remotes)
    w.Write(name + "\t" + r.Server + "\t" + pinCell(r) + "\t" + (name == a.config.DefaultRemote ? "✔" : "") + "\n");
  std::cout << w.Flush();
}

void removeRemote(const RemoteArgs& a) {
  if (a.names.size() != 1) dieText(T("dùng: zentu remote remove <tên>"));
  const std::string& name = a.names[0];
  (void)client::DeleteToken(name);
  updateConfig(a.cfgPath, [&](client::Config& stored) {
    stored.Remotes.erase(name);
    if (stored.DefaultRemote == name) stored.DefaultRemote.clear();
    return Status{};
  });
  std::cout << T("Đã xóa remote") << " " << name << "\n";
}

void setDefault(const RemoteArgs& a) {
  if (a.names.size() != 1) dieText(T("dùng: zentu remote default <tên>"));
  const std::string& name = a.names[0];
  if (!a.config.Remotes.count(name)) die(T("remote %q không tồn tại"), name);
  updateConfig(a.cfgPath, [&](client::Config& stored) -> Status {
    // Checked in the file as it is now: another command may have just removed it.
    if (!stored.Remotes.count(name)) return Error(T("remote %q không tồn tại", name));
    stored.DefaultRemote = name;
    return {};
  });
}

// Go's Duration.Round(time.Millisecond), then the compact unit form.
std::string millis(Nanos d) {
  const int64_t ms = (d.count() + 500000) / 1000000;
  return FormatDuration(std::chrono::milliseconds(ms));
}

void stepLine(bool ok, const std::string& label, Nanos d) {
  std::cout << Sprintf("  %s %-12s %s\n", ok ? "✔" : "✘", label, millis(d));
}

void test(const RemoteArgs& a) {
  const std::string name = a.names.size() == 1 ? a.names[0] : a.config.DefaultRemote;
  auto it = a.config.Remotes.find(name);
  if (it == a.config.Remotes.end()) die(T("remote %q không tồn tại"), name);
  auto token = client::LoadToken(name);
  if (!token) die("%v", token.error());
  std::cout << T("Kiểm tra remote %q (%s)\n", name, it->second.Server) << std::flush;

  client::Options o;
  o.Remote = it->second;
  o.Token = *token;
  o.Version = build::kVersion;
  client::ProbeResult r = runSync(client::Probe(o));

  if (r.Step == "tcp") {
    stepLine(false, "TCP", Nanos(0));
  } else if (r.Step == "tls") {
    stepLine(true, "TCP", r.TCP);
    stepLine(false, "TLS 1.3", Nanos(0));
  } else {
    stepLine(true, "TCP", r.TCP);
    stepLine(true, "TLS 1.3", r.TLS);
    stepLine(!r.Err, T("Xác thực"), r.Auth);
  }
  // Texts from the server (its error and hello fields) never reach the terminal raw.
  if (r.Err) {
    std::cout << T("\nThất bại ở bước %q: %v\n", r.Step, tui::clean(r.Err->text())) << std::flush;
    std::exit(1);
  }
  const proto::HelloReply& h = r.Hello;
  std::cout << T("\nOK · server %s v%s · expose_mode=%s · host=%s · giao thức v1\n", tui::clean(h.ServerUID),
                 tui::clean(h.ServerVersion), tui::clean(h.ExposeMode), tui::clean(h.PublicHost));
}

}  // namespace

void cmdRemote(const std::vector<std::string>& args) {
  if (args.empty()) dieText(T("dùng: zentu remote add|list|remove|default|test"));
  const std::string& word = args[0];
  Invocation inv = parseCommand(*FindCommand("remote"), std::span(args).subspan(1));
  RemoteArgs a{inv.values, inv.positionals, inv.values.str("config"), {}};
  a.config = readConfigOrDie(a.cfgPath);

  if (word == "add") return add(a);
  if (word == "list") return list(a);
  if (word == "remove") return removeRemote(a);
  if (word == "default") return setDefault(a);
  if (word == "test") return test(a);
  die(T("lệnh remote không hợp lệ: %s"), word);
}

}  // namespace zentu::cli
