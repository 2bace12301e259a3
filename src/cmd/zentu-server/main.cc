// zentu-server: the self-hosted tunnel server. `zentu-server [--config FILE]` runs it;
// `zentu-server token add|revoke|list NAME` manages the clients' tokens; `--check` validates
// the configuration and exits.
#include <csignal>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/platform.h"
#include "build_config.h"
#include "daemon.h"
#include "tokens_file.h"

using namespace zentu;
using namespace zentu::serverd;

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  zentu-server [--config FILE]           run the server (default /etc/zentu/server.yml)\n"
    "  zentu-server --check [--config FILE]   validate the configuration and exit\n"
    "  zentu-server token add NAME            add a client; prints its token once\n"
    "  zentu-server token revoke NAME         remove a client's token (then SIGHUP the server)\n"
    "  zentu-server token list                list the clients of the tokens file\n"
    "  zentu-server --version\n"
    "\n"
    "Signals: SIGHUP reloads tokens, client settings and certificates; SIGTERM drains and exits.\n";

// Usage errors exit with 2 and print the usage; runtime failures (fail) exit with 1.
int usageError(const std::string& msg) {
  std::cerr << "zentu-server: " << msg << "\n" << kUsage;
  return 2;
}

int fail(const std::string& msg) {
  std::cerr << "zentu-server: " << msg << "\n";
  return 1;
}

// rest excludes "token". list takes no name, while add and revoke take exactly one. "token list x"
// passes the size check and ends as "unknown token command list".
int tokenCommand(const ServerConfig& cfg, const std::vector<std::string>& rest) {
  if (rest.empty()) return usageError("token needs add, revoke or list");
  const std::string& verb = rest[0];
  if (verb == "list" && rest.size() == 1) {
    auto book = TokenBook::Load(cfg.TokensFile);
    if (!book) return fail(book.error().text());
    for (const auto& e : book->Entries()) std::cout << e.Name << "\n";
    return 0;
  }
  if (rest.size() != 2) return usageError("token " + verb + " needs one NAME");
  if (verb == "add") {
    auto token = AddToken(cfg.TokensFile, rest[1]);
    if (!token) return fail(token.error().text());
    // The token alone goes to stdout and the explanation to stderr, so redirecting stdout captures
    // just the token.
    std::cout << *token << "\n" << std::flush;
    std::cerr << "Token of " << rest[1] << " added to " << cfg.TokensFile
              << ". It is shown only this once; the file keeps its hash.\n"
                 "Reload a running server with SIGHUP (systemctl reload zentu-server).\n";
    return 0;
  }
  if (verb == "revoke") {
    if (auto s = RevokeToken(cfg.TokensFile, rest[1]); !s) return fail(s.error().text());
    std::cerr << "Token of " << rest[1] << " removed. Reload a running server with SIGHUP.\n";
    return 0;
  }
  return usageError("unknown token command " + verb);
}

}  // namespace

// Flags may appear anywhere; --help and --version exit before the configuration is read. Words
// that are not flags collect in rest as a command.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc), rest;
  std::string configPath = kDefaultConfigPath;
  bool check = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "zentu-server " << build::kVersion << "\n";
      return 0;
    }
    if (a == "--check") {
      check = true;
    } else if (a == "--config" || a == "-c") {
      if (i + 1 >= args.size()) return usageError("--config needs a file");
      configPath = args[++i];
    } else if (a.starts_with("--config=")) {
      // "--config=" is 9 characters long.
      configPath = a.substr(9);
    } else if (a.starts_with("-")) {
      return usageError("unknown flag " + a);
    } else {
      rest.push_back(a);
    }
  }
  // Token commands need the configuration too, since the tokens file path comes from it.
  auto cfg = LoadServerConfig(configPath);
  if (!cfg) return fail(cfg.error().text());
  if (!rest.empty()) {
    if (rest[0] != "token") return usageError("unknown command " + rest[0]);
    return tokenCommand(*cfg, {rest.begin() + 1, rest.end()});
  }
  if (check) {
    if (auto s = CheckFiles(*cfg); !s) return fail(configPath + ": " + s.error().text());
    std::cout << configPath << ": ok\n";
    return 0;
  }

  // SIGPIPE is ignored, so a write to a closed peer returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
  // The concurrency hint is 1: a single thread runs every handler.
  boost::asio::io_context io(1);
  auto started = Daemon::Start(io.get_executor(), configPath, std::move(*cfg));
  if (!started) return fail(started.error().text());
  std::shared_ptr<Daemon> daemon = *started;
  // The ready lines are printed only after every listener is bound.
  std::cout << daemon->ReadyLines() << std::flush;

  boost::asio::signal_set stop(io, SIGINT, SIGTERM);
  boost::asio::signal_set hup(io, SIGHUP);
  // Re-arms after each SIGHUP; a cancelled wait ends the chain.
  std::function<void()> waitHup = [&] {
    hup.async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      if (auto s = daemon->Reload(); !s)
        std::cerr << "zentu-server: reload failed, old settings kept: " << s.error().text() << "\n";
      else
        std::cerr << "zentu-server: reloaded\n";
      waitHup();
    });
  };
  waitHup();
  stop.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    auto finish = [&] {
      daemon->Stop();
      hup.cancel();
      io.stop();
    };
    // SIGINT stops at once, while SIGTERM drains first. Both end in finish, which cancels hup so
    // no wait stays pending, then stops io.
    if (sig == SIGINT) return finish();
    std::cerr << "zentu-server: draining\n";
    daemon->Drain(finish);
  });
  // Returns after io.stop(); destroying the daemon then calls Stop again, which does nothing.
  io.run();
  return 0;
}
