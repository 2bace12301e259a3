// The interactive setup wizard (`zentu` without arguments on a terminal): asks for the
// protocol, the local address and, for a cloud remote, the public name or a fixed public
// port; prints the equivalent command line and hands the one tunnel to the run.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "base/platform.h"
#include "base/strings.h"
#include "build_config.h"
#include "client/cloud/cloud_session.h"
#include "client/config/keystore.h"
#include "client/config/local_addr.h"
#include "client/core/reason.h"
#include "cmd/zentu/account_json.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/run.h"
#include "cmd/zentu/wizard.h"
#include "cmd/zentu/wizard_dialog.h"
#include "i18n/i18n.h"
#include "tui/screen_text.h"

namespace zentu::cli {
namespace {

using i18n::T;

// One context with this timeout is created in askCloud and shared by the access call and both
// account requests, so it bounds all of them together.
constexpr std::chrono::seconds kAccountLimit{15};
// The sub value of the menu's "enter a new subdomain" choice.
const std::string kNewSub = std::string(1, '\0') + "new";

// One menu entry: the label shown, and the subdomain or custom domain copied into the spec when it
// is picked. At most one of sub and custom is non-empty.
struct opt {
  std::string label, sub, custom;
};

// Only the plan name and whether the plan allows choosing a subdomain are kept.
struct Usage {
  std::string plan;
  bool customSubdomain = false;
};

struct Domain {
  std::string kind, hostname;
  bool verified = false;
};

// Errors of either request leave its answer empty, as if the account had nothing to offer.
Usage fetchUsage(client::CloudSession& s, const net::Context& ctx, const std::string& token) {
  nlohmann::json answer;
  // A failed call returns a default Usage whose customSubdomain is false, so askPublicName then
  // only prints the plan notice.
  if (!s.cloud.Call(ctx, "GET", "/api/v1/usage", token, nullptr, &answer)) return {};
  Usage u;
  bool customDomain = false;
  JSONFields f(answer, "usage");
  f.str("plan", u.plan);
  if (const auto* limits = f.object("limits"))
    JSONFields(*limits, "limits").boolean("custom_subdomain", u.customSubdomain).boolean("custom_domain", customDomain);
  // When JSONFields reports a problem with the answer, the partly filled Usage is discarded too.
  if (!f.status()) return {};
  return u;
}

std::vector<Domain> fetchDomains(client::CloudSession& s, const net::Context& ctx, const std::string& token) {
  nlohmann::json answer;
  if (!s.cloud.Call(ctx, "GET", "/api/v1/domains", token, nullptr, &answer)) return {};
  std::vector<Domain> out;
  JSONFields top(answer, "domains");
  if (const auto* list = top.array("domains"))
    for (const auto& e : *list) {
      Domain d;
      JSONFields f(e, "domain");
      f.str("kind", d.kind).str("hostname", d.hostname).boolean("verified", d.verified);
      // One malformed entry drops the whole list, not just that entry.
      if (!f.status()) return {};
      out.push_back(std::move(d));
    }
  if (!top.status()) return {};
  return out;
}

// The public-name questions of an http tunnel on a cloud remote.
void askPublicName(Dialog& d, const Usage& usage, const std::vector<Domain>& domains, client::TunnelSpec& spec,
                   std::vector<std::string>& words) {
  // Without a chosen-subdomain plan, Subdomain and CustomDomain stay empty and no flag is added to
  // the printed command.
  if (!usage.customSubdomain) {
    std::cout << T("Gói %s: tên công khai do hệ thống cấp và được giữ cố định cho địa chỉ này (nâng cấp gói để tự đặt tên / dùng tên miền riêng).\n",
                   tui::clean(usage.plan));
    return;
  }
  std::vector<opt> opts = {{T("Tự động — giữ cố định một tên cho địa chỉ này"), "", ""}};
  for (const auto& dom : domains) {
    // Unverified domains, and kinds other than custom and reserved_subdomain, are left out of the
    // menu.
    if (!dom.verified) continue;
    // tui::clean is applied only to the label; the spec receives the hostname as the service sent
    // it.
    if (dom.kind == "custom") opts.push_back({T("Tên miền riêng: %s", tui::clean(dom.hostname)), "", dom.hostname});
    else if (dom.kind == "reserved_subdomain")
      opts.push_back({T("Subdomain đã giữ chỗ: %s", tui::clean(dom.hostname)), dom.hostname, ""});
  }
  opts.push_back({T("Nhập subdomain mới…"), kNewSub, ""});
  std::vector<std::string> labels;
  for (const auto& o : opts) labels.push_back(o.label);
  // choose returns a zero-based index; the default 1 selects the first entry, automatic naming.
  const opt& picked = opts[d.choose(T("Tên công khai:"), labels, 1)];
  if (picked.sub == kNewSub) {
    std::string sub;
    while (sub.empty()) sub = d.ask(T("Subdomain (a-z, 0-9, '-')"), "");
    // Lower-cased only, e.g. "MyApp" becomes "myapp".
    spec.Subdomain = ToLowerASCII(sub);
  } else {
    spec.Subdomain = picked.sub;
    spec.CustomDomain = picked.custom;
  }
  // A custom domain takes precedence in the printed command; automatic naming adds neither flag.
  if (!spec.CustomDomain.empty()) words.insert(words.end(), {"--domain", spec.CustomDomain});
  else if (!spec.Subdomain.empty()) words.insert(words.end(), {"--subdomain", spec.Subdomain});
}

void askRemotePort(Dialog& d, client::TunnelSpec& spec, std::vector<std::string>& words) {
  const std::string answer = d.ask(T("Cổng công khai cố định (Enter = ngẫu nhiên)"), "0");
  // Enter gives the default "0". Non-digits and answers longer than nine digits are ignored, so
  // stoi neither throws nor exceeds an int.
  if (answer.empty() || answer.size() > 9 || answer.find_first_not_of("0123456789") != std::string::npos) return;
  const int port = std::stoi(answer);
  // Zero means a random port, so RemotePort is left as it was.
  if (port <= 0) return;
  spec.RemotePort = port;
  words.insert(words.end(), {"--remote-port", std::to_string(port)});
}

// The cloud part of the dialogue: an access token within the limit, then the public name
// (http) or the fixed port (tcp).
void askCloud(Dialog& d, const std::string& name, const client::Remote& remote, client::TunnelSpec& spec,
              std::vector<std::string>& words) {
  // A failed token load or access request ends the program before any public-name question.
  auto token = client::LoadToken(name);
  if (!token) die("%v", token.error());
  // Each token the session passes to the callback is saved under the remote's name.
  auto session = client::NewCloudSession(client::NewCloudFor(remote), name, *token,
                                         [name](const std::string& rt) { return client::SaveToken(name, rt); });
  const net::Context ctx = net::Context::WithTimeout(kAccountLimit);
  auto access = session->Access(ctx);
  if (!access) die("%v", access.error());
  // tcp gets the port question; only http asks for a public name.
  if (spec.Proto == "http") {
    Usage usage = fetchUsage(*session, ctx, *access);
    std::vector<Domain> domains = fetchDomains(*session, ctx, *access);
    askPublicName(d, usage, domains, spec, words);
  } else {
    askRemotePort(d, spec, words);
  }
}

}  // namespace

void cmdWizard() {
  // Both stdin and stdout must be terminals; otherwise only the usage text is printed.
  if (!IsTerminal(0) || !IsTerminal(1)) {
    std::cout << usageText();
    return;
  }
  FlagSet fs("zentu");
  FlagValues values;
  addCommon(fs, values);
  (void)parse(fs, {});
  // Parsing an empty argument list leaves the common flags at their defaults before commonFrom and
  // loadConfig read them.
  Common common = commonFrom(values);
  client::Config config = loadConfig(common);
  std::cout << "zentu " << build::kVersion << "\n\n";

  std::string remoteName = config.DefaultRemote;
  // With no default remote, a lone configured remote is used; with several and no default, the
  // wizard stops below.
  if (remoteName.empty() && config.Remotes.size() == 1) remoteName = config.Remotes.begin()->first;
  auto remote = config.Remotes.find(remoteName);
  if (remoteName.empty() || remote == config.Remotes.end()) {
    std::cout << T("Chưa đăng nhập hoặc chưa chọn remote. Chạy `zentu login` để đăng nhập, sau đó chạy lại `zentu`.")
              << "\n";
    return;
  }

  Dialog d(std::cin, std::cout);
  // Default 1 is the first entry, HTTP; index 1, the second entry, means tcp.
  const size_t proto = d.choose(T("Giao thức:"), {T("HTTP/HTTPS (web, API)"), T("TCP (SSH, cơ sở dữ liệu, game…)")}, 1);
  const std::string protoWord = proto == 1 ? "tcp" : "http";

  std::string addr;
  for (;;) {
    const std::string answer = d.ask(T("Địa chỉ ứng dụng local (cổng, hoặc host:cổng của máy nội bộ)"), "3000");
    // Non-loopback addresses are refused while ForwardLocalOnly holds and remote forwarding was
    // not allowed.
    auto normalized = client::NormalizeAddr(answer, config.ForwardLocalOnly() && !common.allowRemote);
    if (normalized) {
      addr = *normalized;
      break;
    }
    // A non-loopback refusal offers to allow it. An answer starting with y in any case sets
    // allowRemote, which also adds --allow-remote-addr below, and the address is asked again.
    if (client::HasReason(normalized.error(), client::Reason::NotLoopback)) {
      const std::string yes = d.ask(T("Đây là máy khác trong mạng nội bộ. Cho phép forward tới đó? (y/N)"), "N");
      if (ToLowerASCII(yes).starts_with("y")) common.allowRemote = true;
      continue;
    }
    std::cout << "  " << normalized.error().text() << "\n";
  }

  // The name uses what follows the last ':', e.g. "localhost:3000" gives "http-3000". Without a
  // colon the whole address is used, with its dots removed.
  std::string port = addr.substr(addr.rfind(':') + 1);
  port.erase(std::remove(port.begin(), port.end(), '.'), port.end());
  client::TunnelSpec spec;
  spec.Name = protoWord + "-" + port;
  spec.Proto = protoWord;
  spec.Addr = addr;
  spec.Remote = remoteName;
  std::vector<std::string> words = {"zentu", protoWord, addr};
  if (common.allowRemote) words.push_back("--allow-remote-addr");

  // Remotes of other types skip the account questions.
  if (remote->second.Type == "cloud") askCloud(d, remoteName, remote->second, spec, words);

  std::string line;
  // Words are joined by single spaces, without quoting.
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  // A domain name in it came from the service.
  std::cout << T("\nLệnh tương đương: %s\n\n", tui::clean(line)) << std::flush;
  // The single spec is handed to run together with common, whose allowRemote may have been turned
  // on above.
  run(std::move(config), common, {spec});
}

}  // namespace zentu::cli
