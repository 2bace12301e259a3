// Entry point of `zentu`: looks only at the command word and hands the rest of the line to the
// handler in that command's table entry. Commands whose handlers are not part of this build say
// so and exit 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "build_config.h"
#include "cmd/zentu/cli.h"
#include "cmd/zentu/commands.h"
#include "cmd/zentu/wizard.h"
#include "i18n/i18n.h"

namespace zentu::cli {
namespace {

int dispatch(const std::string& word, const std::vector<std::string>& rest) {
  if (word == "-h" || word == "--help" || word == "help") {
    std::cout << usageText();
    return 0;
  }
  if (word == "-v" || word == "--version" || word == "version") {
    std::cout << "zentu " << build::kVersion << "\n";
    return 0;
  }
  if (const CommandDef* cmd = FindCommand(word)) {
    if (cmd->run) {
      cmd->run(rest);
      return 0;
    }
    // Known word without a handler in this build: flags still parse (so -h works), then a clear error.
    if (cmd->hasFlagSet) (void)parseCommand(*cmd, rest);
    die(i18n::T("lệnh %q chưa có trong bản dựng này"), word);
  }
  std::cerr << i18n::T("lệnh không hợp lệ: %s\n\n", word);
  std::cout << usageText();
  return 2;
}

}  // namespace
}  // namespace zentu::cli

int main(int argc, char** argv) {
  using namespace zentu;
  RaiseOpenFileLimit();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    cli::cmdWizard();
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  int status = cli::dispatch(args[0], rest);
  std::cout.flush();
  return status;
}
