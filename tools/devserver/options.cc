/*
 * Turns the command line into Options. Every --token occurrence is pulled out first, the remaining
 * arguments go through FlagSet, and then the raw strings are checked and converted. Tokens from
 * --token, --token-file and the environment variable are merged in that order, and the cloud
 * settings are validated. define binds each flag either to an Options field or to a Raw holder,
 * and HelpText uses the same function, so the help lists exactly the flags and defaults that
 * parsing uses. The "demo-app" sub-command skips all of this.
 */
#include "options.h"

#include <charconv>

#include "base/env.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/strings.h"
#include "build_config.h"

namespace zentu::devserver {

namespace {

constexpr const char* kTokensEnv = "ZENTU_DEVSERVER_TOKENS";

// Flag values that need checking or conversion before they reach Options; the defaults for ports
// and maxTunnels match those of TCPPortMin/Max and MaxTunnelsPerClient.
struct Raw {
  std::string ports = "10000-10999";
  std::string tokenFile;
  int maxTunnels = 64;
  std::string tokenListing;  // --token is taken out before parsing; listed for the help only
  std::string domains;
};

// Each flag's default is the current value of its field, so calling this on a fresh Options shows
// the built-in defaults.
void define(FlagSet& fs, Options& o, Raw& raw) {
  fs.String(&o.ControlAddr, "addr", o.ControlAddr, "control listener (TLS 1.3, ALPN zentu/1)");
  fs.String(&o.HTTPAddr, "http-addr", o.HTTPAddr, "public HTTP listener, routed by Host");
  fs.String(&o.TLSAddr, "tls-addr", o.TLSAddr, "public TLS listener for tls_passthrough tunnels, routed by SNI (\"off\": none)");
  fs.String(&o.AdminAddr, "admin-addr", o.AdminAddr, "test-control endpoint, loopback only (\"off\": none)");
  fs.String(&o.DemoApp, "demo-app", "", "also serve the echo demo app at host:port");
  fs.String(&o.Domain, "domain", o.Domain, "domain under which HTTP tunnels get their subdomains");
  fs.String(&raw.ports, "tcp-ports", raw.ports, "range of public TCP ports, min-max (\"0\": any free port)");
  fs.String(&o.CertFile, "cert", "", "certificate chain (PEM) of the control listener; with --key");
  fs.String(&o.KeyFile, "key", "", "private key (PEM) of the control listener");
  fs.String(&o.StateDir, "state-dir", "", "where the generated certificate and the server id are kept\n(default $XDG_STATE_HOME/zentu-devserver)");
  fs.String(&o.FingerprintFile, "fingerprint-file", "", "also write the certificate fingerprint to this file");
  fs.String(&o.ReadyFile, "ready-file", "", "write the listening addresses as JSON to this file once ready");
  fs.String(&o.EventsFile, "events-file", "", "append hello and new_tunnel records as JSON lines to this file");
  fs.String(&raw.tokenFile, "token-file", "", "file of accepted tokens, one per line");
  fs.String(&raw.tokenListing, "token", "", "an accepted token (repeatable); also " + std::string(kTokensEnv) + ", comma-separated");
  fs.Int(&raw.maxTunnels, "max-tunnels", raw.maxTunnels, "tunnels one client may open");
  fs.String(&o.CloudAddr, "cloud", o.CloudAddr, "fake cloud control plane (HTTP API and sign-in page), loopback only (\"off\": none)");
  fs.String(&o.CloudTLSAddr, "cloud-tls", o.CloudTLSAddr, "the fake control plane over HTTPS, loopback only; its certificate is\n<state-dir>/cloud-cert.pem (\"off\": none)");
  fs.Int(&o.Cloud.ApproveAfter, "cloud-approve-after", o.Cloud.ApproveAfter, "device sign-ins: polls answered as pending before the outcome");
  fs.String(&o.Cloud.DeviceOutcome, "cloud-outcome", o.Cloud.DeviceOutcome, "device sign-ins end as: approve, deny, expire, or manual (decided on the page)");
  fs.Int(&o.Cloud.SlowDown, "cloud-slow-down", o.Cloud.SlowDown, "device sign-ins: first polls answered slow_down");
  fs.Int(&o.Cloud.Interval, "cloud-interval", o.Cloud.Interval, "device sign-ins: polling interval in seconds");
  fs.Int(&o.Cloud.DeviceTTL, "cloud-device-ttl", o.Cloud.DeviceTTL, "device sign-ins: lifetime of a code in seconds");
  fs.Int(&o.Cloud.AccessTTL, "cloud-access-ttl", o.Cloud.AccessTTL, "lifetime of access tokens in seconds");
  fs.String(&o.Cloud.Account.Plan, "cloud-plan", o.Cloud.Account.Plan, "plan named by the account's usage");
  fs.Bool(&o.Cloud.Account.CustomSubdomain, "cloud-custom-subdomain", false, "the plan lets the user choose public names");
  fs.String(&raw.domains, "cloud-domains", "", "the account's domains: kind:hostname[:unverified],... (kind custom or\nreserved_subdomain)");
}

// --token may be given many times; FlagSet keeps one value, so the occurrences are taken out
// before it parses the rest.
std::vector<std::string> takeTokens(std::span<const std::string> args, std::vector<std::string>& rest,
                                    std::string& err) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A "--" and everything after it are passed on unchanged, so FlagSet sees the terminator and
    // treats what follows as positionals.
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    std::string_view v = a;
    // Both "-token" and "--token" are taken out.
    if (v.starts_with("--")) v.remove_prefix(2);
    else if (v.starts_with("-")) v.remove_prefix(1);
    else {
      rest.push_back(a);
      continue;
    }
    // The next argument is consumed whatever it looks like: ["--token", "-x"] yields the token
    // "-x".
    if (v == "token") {
      if (i + 1 >= args.size()) {
        err = "flag needs an argument: -token";
        // Returns an empty vector with err set; the caller checks err, not the vector.
        return {};
      }
      tokens.push_back(args[++i]);
    } else if (v.starts_with("token=")) {
      tokens.emplace_back(v.substr(6));
    } else {
      rest.push_back(a);
    }
  }
  return tokens;
}

}  // namespace

// Builds a throwaway FlagSet over a default Options so that Usage prints the same flags and
// defaults that ParseArgs uses.
std::string HelpText() {
  FlagSet fs("zentu-devserver");
  Options o;
  Raw raw;
  define(fs, o, raw);
  return "zentu-devserver: a local tunnel server for the demo, the tests and the benchmarks.\n\n"
         "Usage:\n"
         "  zentu-devserver [flags]\n"
         "  zentu-devserver demo-app [host:port]   serve only the echo demo app (default 127.0.0.1:3000)\n\n"
         "At least one token is required. On start it prints one line per listener\n"
         "(\"control=host:port\", \"http=…\", \"tls=…\", \"admin=…\", \"demo_app=…\", \"cloud=…\"), then\n"
         "\"fingerprint=sha256:…\" and \"ready\". Port 0 picks a free port.\n\n" +
         fs.Usage();
}

// Each line is trimmed before the checks, so "  # x" is skipped as a comment. For example, "a\n#
// c\n\n b " yields {"a", "b"}.
std::vector<std::string> ParseTokenLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    // When no newline remains, the rest is the last line and the text becomes empty, which ends
    // the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line[0] != '#') out.emplace_back(line);
  }
  return out;
}

bool ParsePortRange(std::string_view text, int* min, int* max) {
  auto num = [](std::string_view s, int* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    // The whole piece must be digits that from_chars consumes completely, within 0..65535, so "",
    // "80x" and "70000" all fail.
    return ec == std::errc() && p == s.data() + s.size() && *v >= 0 && *v <= 65535;
  };
  // The comma expression sets both bounds to 0 and returns true.
  if (text == "0") return *min = *max = 0, true;
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  int a = 0, b = 0;
  // The minimum must be at least 1 and no larger than the maximum: "0-5" and "9-5" fail, and
  // "-1-5" fails because the text before the first dash is empty.
  if (!num(text.substr(0, dash), &a) || !num(text.substr(dash + 1), &b) || a == 0 || a > b) return false;
  *min = a;
  *max = b;
  return true;
}

std::string DefaultStateDir() {
  std::string xdg = Getenv("XDG_STATE_HOME");
  if (!xdg.empty()) return JoinPath({xdg, "zentu-devserver"});
  // Without a home directory this becomes "./.local/state/zentu-devserver".
  return JoinPath({HomeDir().value_or("."), ".local", "state", "zentu-devserver"});
}

Result<ParsedArgs> ParseArgs(std::span<const std::string> args) {
  ParsedArgs out;
  if (!args.empty() && args[0] == "demo-app") {
    if (args.size() > 2) return Error("usage: zentu-devserver demo-app [host:port]");
    out.demoAppOnly = args.size() == 2 ? args[1] : "127.0.0.1:3000";
    return out;
  }
  std::vector<std::string> rest;
  std::string err;
  // This runs before FlagSet so that every repeated --token is kept; FlagSet defines "token" only
  // for the help text and never sees it.
  out.options.Tokens = takeTokens(args, rest, err);
  if (!err.empty()) return Error(err);

  FlagSet fs("zentu-devserver");
  Raw raw;
  define(fs, out.options, raw);
  auto parsed = ParseInterleaved(fs, rest);
  // Help returns before any validation, so --help works even when no token is configured.
  if (parsed.outcome == FlagSet::Outcome::Help) {
    out.help = true;
    return out;
  }
  if (parsed.outcome == FlagSet::Outcome::Error) return Error(parsed.error);
  // Positionals include everything after "--".
  if (!parsed.positionals.empty()) return Error("unexpected argument " + parsed.positionals[0]);

  Options& o = out.options;
  if (!ParsePortRange(raw.ports, &o.TCPPortMin, &o.TCPPortMax)) return Error("invalid --tcp-ports " + raw.ports);
  // Giving only one of --cert and --key is an error; giving both or neither passes.
  if (o.CertFile.empty() != o.KeyFile.empty()) return Error("--cert and --key go together");
  if (raw.maxTunnels < 1) return Error("--max-tunnels must be at least 1");
  o.MaxTunnelsPerClient = raw.maxTunnels;
  // The domain is lower-cased before the empty check, e.g. "Example.TEST" becomes "example.test".
  o.Domain = ToLowerASCII(o.Domain);
  if (o.Domain.empty()) return Error("--domain must not be empty");
  if (o.StateDir.empty()) o.StateDir = DefaultStateDir();
  if (!raw.tokenFile.empty()) {
    // Passes a limit of 1 << 20 = 1048576 bytes to ReadFile; any error from reading is returned
    // unchanged.
    auto text = ReadFile(raw.tokenFile, 1 << 20);
    if (!text) return text.error();
    for (auto& t : ParseTokenLines(*text)) o.Tokens.push_back(std::move(t));
  }
  std::string env = Getenv(kTokensEnv);
  // Splits on commas and trims each piece, skipping empty ones. For example, "a, b,,c," yields a,
  // b, c. An unset variable gives one empty piece and the loop ends.
  for (size_t start = 0; start <= env.size();) {
    size_t comma = env.find(',', start);
    std::string_view t = TrimSpace(std::string_view(env).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!t.empty()) o.Tokens.emplace_back(t);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Only --token can contribute empty strings here; the file and environment paths already skip
  // them.
  std::erase_if(o.Tokens, [](const std::string& t) { return t.empty(); });
  const std::string& outcome = o.Cloud.DeviceOutcome;
  if (outcome != "approve" && outcome != "deny" && outcome != "expire" && outcome != "manual")
    return Error("invalid --cloud-outcome " + outcome + " (approve, deny, expire or manual)");
  // Zero is allowed for approve-after, slow-down and interval, but each lifetime must be at least
  // one second.
  if (o.Cloud.ApproveAfter < 0 || o.Cloud.SlowDown < 0 || o.Cloud.Interval < 0 || o.Cloud.DeviceTTL < 1 ||
      o.Cloud.AccessTTL < 1)
    return Error("--cloud-* counts must not be negative, lifetimes at least 1");
  auto domains = ParseAccountDomains(raw.domains);
  if (!domains) return domains.error();
  o.Cloud.Account.Domains = std::move(*domains);
  // Accepted tokens of the authtoken form also sign in to the fake control plane.
  for (const auto& t : o.Tokens)
    if (t.starts_with(build::kAuthtokenPrefix)) o.Cloud.Authtokens.push_back(t);
  // Checked only after all three sources are merged, so a token from any one of them is enough;
  // duplicates are kept.
  if (o.Tokens.empty())
    return Error("no accepted token: give --token, --token-file or " + std::string(kTokensEnv));
  return out;
}

}  // namespace zentu::devserver
