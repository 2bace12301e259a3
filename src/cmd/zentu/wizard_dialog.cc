/*
 * Line-based prompting for the setup wizard. ask prints a prompt with its default, reads one
 * trimmed line and falls back to the default. choose prints a numbered menu, then calls ask until
 * the answer is a valid number. End of input in either ends the process with status 130.
 */
#include "cmd/zentu/wizard_dialog.h"

#include <cstdlib>
#include <iostream>

#include "base/format.h"
#include "base/strings.h"
#include "i18n/i18n.h"

namespace zentu::cli {

namespace {
// The status of a wizard whose input ended, as for an interrupt.
constexpr int kInputEnded = 130;
}  // namespace

std::string Dialog::ask(const std::string& prompt, const std::string& def) {
  out_ << (def.empty() ? Sprintf("%s: ", prompt) : Sprintf("%s [%s]: ", prompt, def)) << std::flush;
  std::string line;
  if (!std::getline(in_, line)) {  // nothing read before the end of input
    out_ << "\n" << std::flush;
    std::exit(kInputEnded);
  }
  std::string answer(TrimSpace(line));
  return answer.empty() ? def : answer;
}

size_t Dialog::choose(const std::string& title, const std::vector<std::string>& labels, size_t def) {
  out_ << title << "\n";
  for (size_t i = 0; i < labels.size(); ++i) out_ << Sprintf("  %d) %s\n", i + 1, labels[i]);
  for (;;) {
    const std::string answer = ask(i18n::T("Chọn"), std::to_string(def));
    // At most nine digits keeps stoul in range; an answer such as "0", or "5" with three labels,
    // is rejected and asked again.
    bool digits = !answer.empty() && answer.size() <= 9 && answer.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      size_t n = std::stoul(answer);
      if (n >= 1 && n <= labels.size()) return n - 1;
    }
    out_ << i18n::T("  Lựa chọn không hợp lệ.") << "\n";
  }
}

}  // namespace zentu::cli
