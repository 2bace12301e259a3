/*
 * Runs a series of health checks and prints one line per finding: whether the configuration loads,
 * where tokens are kept, whether an update key is built in, whether each remote answers a
 * connection probe, and whether the state directory exists. Findings marks warnings with ⚠ and
 * remembers that one occurred, which decides whether the final all-clear line is printed; ℹ lines
 * are information only and never count. doctorProbeAddr turns a remote into the address to probe.
 */
#include "cmd/zentu/doctor_cmd.h"

#include <sys/stat.h>

#include <chrono>
#include <iostream>

#include "base/host_port.h"
#include "build_config.h"
#include "client/cloud/nodes.h"
#include "client/config/config.h"
#include "client/config/keystore.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/config_file.h"
#include "cmd/zentu/release_key.h"
#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

using i18n::T;

constexpr std::chrono::seconds kProbeLimit{5};

class Findings {
 public:
  // Only the text for the actual outcome is printed, so callers pass an empty string for the side
  // that cannot occur.
  void check(bool passed, const std::string& passText, const std::string& failText) {
    if (passed) {
      std::cout << "  ✔ " << passText << "\n";
    } else {
      std::cout << "  ⚠ " << failText << "\n";
      problem_ = true;
    }
  }
  bool problem() const { return problem_; }

 private:
  bool problem_ = false;
};

bool isDir(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts; a missing path is simply not a
  // directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string doctorProbeAddr(const std::string& type, const std::string& server, const std::string& api) {
  // Non-cloud remotes are probed at their server address. For a cloud remote the API URL's host is
  // used, with server as the fallback for any URL whose authority cannot be read.
  if (type != "cloud") return server;
  size_t scheme = api.find("://");
  if (scheme == std::string::npos || scheme == 0) return server;
  std::string authority = api.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return server;
  if (auto hp = SplitHostPort(authority); hp && !hp->first.empty()) return authority;
  // No port: a bracketed IPv6 literal keeps its brackets through JoinHostPort.
  std::string host = authority;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find_first_of("[]") != std::string::npos || host.empty()) return server;
  return JoinHostPort(host, "443");
}

void cmdDoctor(const std::vector<std::string>& args) {
  Invocation inv = parseCommand(*FindCommand("doctor"), args);
  const std::string path = inv.values.str("config");
  std::cout << T("Chẩn đoán zentu") << " " << build::kVersion << "\n";

  Findings f;
  auto cfg = readConfig(path);
  f.check(cfg.ok(), T("đọc được cấu hình ") + path, cfg.ok() ? "" : T("không đọc được cấu hình: %v", cfg.error()));
  // Nothing else can be checked without a configuration.
  if (!cfg) return;

  if (std::string store = client::KeystoreName(); !store.empty())
    std::cout << T("  ✔ lưu token trong") << " " << store << "\n";
  else
    std::cout << T("  ℹ không có kho khóa của hệ điều hành — token lưu trong tệp 0600") << "\n";
  f.check(std::string_view(BuiltInReleaseKey()).size() > 0, T("bản build có khóa xác minh cập nhật"),
          T("bản build chưa nhúng khóa phát hành — `zentu update` sẽ từ chối"));

  if (cfg->Remotes.empty()) std::cout << T("  ℹ chưa có remote nào (zentu login hoặc zentu remote add)") << "\n";
  for (const auto& [name, r] : cfg->Remotes) {  // std::map: ascending by name
    const std::string addr = doctorProbeAddr(r.Type, r.Server, r.API);
    auto rtt = client::ProbeRTT(net::Context::WithTimeout(kProbeLimit), addr);
    f.check(rtt.ok(),
            rtt.ok() ? T("remote %s (%s) đạt được, RTT %d ms", name, addr,
                         std::chrono::duration_cast<std::chrono::milliseconds>(*rtt).count())
                     : "",
            rtt.ok() ? "" : T("remote %s (%s) không kết nối được: %v", name, addr, rtt.error()));
    // A remote marked insecure always counts as a problem.
    if (r.Insecure) f.check(false, "", "remote " + name + T(" dùng --insecure (không xác minh chứng chỉ)"));
    if (r.Type != "cloud" && r.Fingerprint.empty() && !r.Insecure)
      std::cout << "  ℹ remote " << name << " " << T("xác minh bằng CA công khai (chưa ghim fingerprint)") << "\n";
  }

  if (std::string dir = client::StateDir(); isDir(dir)) std::cout << T("  ✔ thư mục log:") << " " << dir << "\n";
  if (!f.problem()) std::cout << T("Không có vấn đề.") << "\n";
}

}  // namespace zentu::cli
