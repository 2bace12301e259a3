// The `lang` command: shows, lists, saves and clears the interface language preference.
#include <unistd.h>

#include <ostream>

#include "base/env.h"
#include "base/fs.h"
#include "i18n/i18n.h"

namespace zentu::i18n {
namespace {

int setLanguage(std::span<const std::string> args, std::ostream& out, std::ostream& errOut) {
  std::string code = args.size() > 1 ? Normalize(args[1]) : "";
  if (code.empty()) {
    // A missing or unsupported code prints usage and returns 2 without writing anything.
    errOut << T("dùng: lang set <en|vi|de|ja|fr|ru|ko>") << "\n";
    return 2;
  }
  const std::string path = PrefPath();
  // The directory is created with mode 0700 and the file written atomically with 0600. A failure
  // at either step prints the error and returns 1, and the current language stays unchanged.
  Status saved = MkdirAll(DirName(path), 0700);
  if (saved) saved = WriteFileAtomic(path, code + "\n", 0600);
  if (!saved) {
    errOut << saved.error().text() << "\n";
    return 1;
  }
  Set(code);
  // Printed after Set, so the confirmation already speaks the new language.
  out << T("Đã đặt ngôn ngữ: %s", code) << "\n";
  return 0;
}

int followSystem(std::ostream& out) {
  unlink(PrefPath().c_str());  // a missing file is the state we want anyway
  // With the file gone, Detect goes on to the locale variables unless ZENTU_LANG is set.
  Set(Detect());
  out << T("Ngôn ngữ theo hệ thống: %s", Current()) << "\n";
  return 0;
}

int list(std::ostream& out) {
  const std::string current = Current();
  for (const Language& lang : Languages())
    out << Sprintf("%s%-3s %s\n", current == lang.code ? "* " : "  ", lang.code, lang.name);
  return 0;
}

int show(std::ostream& out) {
  std::string source = "locale";
  // Reports the same source Detect would use: ZENTU_LANG, then the preference file's path, else
  // "locale", which also covers the "en" fallback.
  if (!Normalize(Getenv("ZENTU_LANG")).empty()) {
    source = "ZENTU_LANG";
  } else if (!savedPref().empty()) {
    source = PrefPath();
  }
  out << Sprintf("%s (%s)\n", Current(), source);
  return 0;
}

}  // namespace

int Command(std::span<const std::string> args, std::ostream& out, std::ostream& errOut) {
  // No arguments means show; an unknown subcommand prints usage and returns 2.
  const std::string sub = args.empty() ? "show" : args[0];
  if (sub == "set") return setLanguage(args, out, errOut);
  if (sub == "auto") return followSystem(out);
  if (sub == "list") return list(out);
  if (sub == "show") return show(out);
  errOut << T("dùng: lang [list|show|set <mã>|auto]") << "\n";
  return 2;
}

}  // namespace zentu::i18n
