/*
 * Implements the account commands of the command-line client: sign-in by device code, saving an
 * authtoken, sign-out, showing the signed-in user and ranking the cloud's nodes. Each command
 * parses its flags, finds the remote by --name in the config file at --config, and keeps the
 * secret apart from that file through SaveToken, LoadToken and DeleteToken under the remote's
 * name. The config file is changed only through updateConfig, after the secret has been saved.
 * Every failure ends the process through die, except the server-side revoke in logout, which only
 * warns.
 */
#include "cmd/zentu/account_cmds.h"

#include <iostream>

#include "base/env.h"
#include "base/platform.h"
#include "base/tab_writer.h"
#include "build_config.h"
#include "client/cloud/cloud.h"
#include "client/cloud/cloud_session.h"
#include "client/config/keystore.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "cmd/zentu/interrupt.h"
#include "cmd/zentu/qr.h"
#include "cmd/zentu/tunnel_cmds.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {
namespace {

using i18n::T;
using tui::clean;
using namespace std::chrono_literals;

// Time limit for the single requests of authtoken, logout and whoami; nodes uses its own 30
// seconds.
constexpr auto kAccountTimeout = 15s;

// The --api flag, else the remote's own base, else ZENTU_API, else the build's default.
std::string apiBase(const std::string& flag, const client::Config& cfg, const std::string& name) {
  // An empty flag counts as not given, as does a remote with an empty API.
  if (!flag.empty()) return flag;
  if (auto it = cfg.Remotes.find(name); it != cfg.Remotes.end() && !it->second.API.empty()) return it->second.API;
  if (std::string env = Getenv("ZENTU_API"); !env.empty()) return env;
  return build::kAPIBase;
}

// Everything the signed-in commands need: the whole config, a copy of the named remote and its
// stored token.
struct CloudRemote {
  client::Config config;
  client::Remote remote;
  std::string token;
};

// The signed-in cloud remote `name` of the file at `path` and its stored secret.
CloudRemote cloudRemote(const std::string& path, const std::string& name) {
  CloudRemote out{readConfigOrDie(path), {}, {}};
  auto it = out.config.Remotes.find(name);
  // A remote that exists but is not of type "cloud" is treated as not signed in.
  if (it == out.config.Remotes.end() || it->second.Type != "cloud") die(T("chưa đăng nhập remote cloud %q — chạy: zentu login"), name);
  out.remote = it->second;
  // The token is looked up by remote name, separately from the config file.
  auto token = client::LoadToken(name);
  if (!token) die("%v", token.error());
  out.token = std::move(*token);
  return out;
}

void openBrowser(const std::string& url) {
  // Only http and https URLs are handed to the system's URL handler; anything else from the
  // service is not opened, and a failure to open is ignored.
  if (url.starts_with("https://") || url.starts_with("http://")) (void)OpenURLHandler(url);
}

}  // namespace

void cmdLogin(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("login"), args);
  const FlagValues& f = inv.values;
  const std::string cfgPath = f.str("config"), name = f.str("name");
  const client::Config cfg = readConfigOrDie(cfgPath);
  const std::string api = apiBase(f.str("api"), cfg, name);
  const std::string host = Hostname();

  // Pins from the flag win; only when none are given are the stored remote's pins used for the
  // connection.
  std::vector<std::string> flagPins = splitCSV(f.str("api-pin"));
  std::vector<std::string> pins = flagPins;
  if (pins.empty())
    if (auto it = cfg.Remotes.find(name); it != cfg.Remotes.end()) pins = it->second.APIPins;
  client::Cloud cloud = client::NewCloudPinned(api, pins);

  // Ctrl+C triggers the signal in ctx, which cancels the device-code request and the polling
  // below.
  InterruptCancel interrupt;
  const net::Context ctx{std::nullopt, &interrupt.signal()};
  auto start = cloud.DeviceCode(ctx, host);
  if (!start) die(T("không kết nối được %s: %v"), api, start.error());

  // What the service sends is shown cleaned: it must not carry terminal commands.
  std::cout << "\n" << T("  Để xác thực, mở liên kết sau trên trình duyệt:") << "\n\n";
  // Every text from the service passes through clean before it reaches the terminal.
  std::cout << Sprintf("    %s\n\n", clean(start->VerificationURIComplete));
  // ExpiresIn is in seconds and divided as an integer, e.g. 900 shows 15 minutes and 90 shows 1.
  std::cout << T("  Mã xác nhận: %s   (hết hạn sau %d phút)\n", clean(start->UserCode), start->ExpiresIn / 60);
  std::cout << T("  Hoặc mở %s và nhập mã trên.\n\n", clean(start->VerificationURI));
  // The QR code is built from the raw URL, since it is not printed as text.
  if (f.on("qr")) std::cout << QRText(start->VerificationURIComplete);
  if (!f.on("no-browser")) openBrowser(start->VerificationURIComplete);
  std::cout << T("  Đang chờ bạn duyệt trên trình duyệt... (Ctrl+C để hủy)") << "\n" << std::flush;

  auto tok = cloud.PollToken(ctx, *start, build::kVersion);
  if (!tok) die("%v", tok.error());
  // Only the refresh token is stored; it is saved before the config is updated, so the config
  // never names a remote whose secret was not stored.
  if (auto st = client::SaveToken(name, tok->RefreshToken); !st) die("%v", st.error());

  updateConfig(cfgPath, [&](client::Config& stored) {
    client::Remote& r = stored.Remotes[name];
    r.Type = "cloud";
    r.API = api;
    // Stored pins change only when the flag gave some, so a login without --api-pin keeps the
    // earlier ones.
    if (!flagPins.empty()) r.APIPins = flagPins;
    if (!f.str("edge-fingerprint").empty()) r.Fingerprint = f.str("edge-fingerprint");
    if (f.on("insecure")) r.Insecure = true;
    // The first remote signed in becomes the default; an existing default is never replaced.
    if (stored.DefaultRemote.empty()) stored.DefaultRemote = name;
    return Status{};
  });

  std::cout << T("\n  ✔ Đã đăng nhập: %s (gói %s) · thiết bị %q\n", clean(tok->User.Email), clean(tok->User.Plan),
                 host);
  std::cout << T("  Mở tunnel:  zentu http 3000") << "\n";
}

// The returned text serves as the key passed to T, with the build's token prefix already put into
// it.
std::string authtokenUsageKey() {
  return std::string("dùng: zentu authtoken <") + build::kAuthtokenPrefix + "...>  (hoặc đặt ZENTU_AUTHTOKEN)";
}

void cmdAuthtoken(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("authtoken"), args);
  const std::string cfgPath = inv.values.str("config"), name = inv.values.str("name");
  // One positional argument wins; with none, or with more than one, the environment variable is
  // used.
  std::string token = inv.positionals.size() == 1 ? inv.positionals[0] : Getenv("ZENTU_AUTHTOKEN");
  // A token without the build's prefix is refused before any network request.
  if (!token.starts_with(build::kAuthtokenPrefix)) dieText(T(authtokenUsageKey()));
  // A failure reading the config file ends the command here, before the token is checked.
  const std::string api = apiBase(inv.values.str("api"), readConfigOrDie(cfgPath), name);
  // Checked without the remote's pins: the token comes from the web site, not from a login.
  auto me = client::NewCloud(api).GetMe(net::Context::WithTimeout(kAccountTimeout), token);
  // The token is saved only after GetMe has accepted it.
  if (!me) die(T("authtoken không hợp lệ: %v"), me.error());
  if (auto st = client::SaveToken(name, token); !st) die("%v", st.error());
  // Pins, fingerprint and insecure settings of an existing remote are left as they were.
  updateConfig(cfgPath, [&](client::Config& stored) {
    client::Remote& r = stored.Remotes[name];
    r.Type = "cloud";
    r.API = api;
    if (stored.DefaultRemote.empty()) stored.DefaultRemote = name;
    return Status{};
  });
  std::cout << T("✔ Đã lưu authtoken cho %s (gói %s). Mở tunnel: zentu http 3000\n", clean(me->Email), clean(me->Plan));
}

// The local sign-out goes ahead even when the server could not revoke the session.
void cmdLogout(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("logout"), args);
  const std::string cfgPath = inv.values.str("config"), name = inv.values.str("name");
  CloudRemote cr = cloudRemote(cfgPath, name);
  // Revoke is sent the stored token under the remote's own connection settings, limited by
  // kAccountTimeout.
  auto revoked = client::NewCloudFor(cr.remote).Revoke(net::Context::WithTimeout(kAccountTimeout), cr.token);
  if (!revoked)
    std::cerr << T("cảnh báo: không thu hồi được phiên trên server:") << " " << clean(revoked.error().text()) << "\n";
  (void)client::DeleteToken(name);
  // The result of DeleteToken is ignored, and the remote is removed from the config either way.
  updateConfig(cfgPath, [&](client::Config& stored) {
    stored.Remotes.erase(name);
    // The default is cleared, not moved to another remote.
    if (stored.DefaultRemote == name) stored.DefaultRemote.clear();
    return Status{};
  });
  std::cout << T("Đã đăng xuất và thu hồi thiết bị này.") << "\n";
}

// Needs a signed-in cloud remote; the stored token is exchanged for an access token before asking
// who the user is.
void cmdWhoami(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("whoami"), args);
  const std::string name = inv.values.str("name");
  CloudRemote cr = cloudRemote(inv.values.str("config"), name);
  const net::Context ctx = net::Context::WithTimeout(kAccountTimeout);
  // The callback stores under this remote's name any refresh token the session passes to it.
  auto session = client::NewCloudSession(client::NewCloudFor(cr.remote), name, cr.token,
                                         [name](const std::string& rt) { return client::SaveToken(name, rt); });
  // Access and GetMe share ctx, so the kAccountTimeout limit applies to the two requests together.
  auto access = session->Access(ctx);
  if (!access) die("%v", access.error());
  auto me = session->cloud.GetMe(ctx, *access);
  if (!me) die("%v", me.error());
  std::cout << T("%s (id %d) · gói %s · API %s\n", clean(me->Email), me->ID, clean(me->Plan), clean(cr.remote.API));
}

// Ranks the nodes through the session and prints one table row per node, in ranked order.
void cmdNodes(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("nodes"), args);
  const std::string name = inv.values.str("name");
  CloudRemote cr = cloudRemote(inv.values.str("config"), name);
  // Ranking gets 30 seconds, longer than the other account requests.
  const net::Context ctx = net::Context::WithTimeout(30s);
  auto session = client::NewCloudSession(client::NewCloudFor(cr.remote), name, cr.token,
                                         [name](const std::string& rt) { return client::SaveToken(name, rt); });
  const std::string region = inv.values.str("region");
  // The region flag filters the ranking and is also passed to ExclusionText to explain nodes left
  // out.
  auto ranked = session->NodeSelector("", region, nullptr).Rank(ctx, true);
  if (!ranked) die("%v", ranked.error());
  if (ranked->empty()) {
    std::cout << T("Hiện chưa có node nào khả dụng.") << "\n";
    return;
  }
  // TabWriter aligns the tab-separated columns; rows appear only at Flush.
  TabWriter tw(TabOptions{0, 4, 2, ' '});
  tw.Write(T("\tNODE\tVÙNG\tPING\tTẢI\tTUNNEL\tĐIỂM\tGHI CHÚ") + "\n");
  bool marked = false;
  for (const auto& s : *ranked) {
    const bool eligible = s.Excluded == client::Exclusion::None;
    // Only the first node with no exclusion gets the star and the "will be chosen" note; marked
    // keeps any later eligible node from getting them.
    const bool mark = !marked && eligible;
    marked |= mark;
    // A zero Rtt shows "-" instead of a time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.Rtt).count();
    // Load is a fraction shown as a percent, e.g. 0.42 prints 42%; excluded nodes show "-" as
    // score and the reason instead of a note.
    tw.Write(Sprintf("%s\t%s\t%s\t%s\t%.0f%%\t%d/%d\t%s\t%s\n", mark ? "★" : "", clean(s.Node.Code),
                     clean(s.Node.Region), s.Rtt.count() > 0 ? Sprintf("%d ms", ms) : std::string("-"), 100 * s.Node.Load, s.Node.Tunnels,
                     s.Node.Capacity, eligible ? Sprintf("%.0f", s.Score) : std::string("-"),
                     mark ? T("sẽ được chọn") : clean(i18n::TErr(client::ExclusionText(s, region)))));
  }
  // Only the table is printed here; the earlier empty-ranking case returned before it was built.
  std::cout << tw.Flush();
}

}  // namespace zentu::cli
