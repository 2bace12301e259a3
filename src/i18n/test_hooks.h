// Hooks for tests only: put the language state back to "not chosen yet", or install a small
// hand-made catalog to exercise T and TErr on texts the real catalogs do not hold.
#pragma once

#include <map>
#include <string>

namespace zentu::i18n {

// Forgets the current language; the next T, TErr or Current detects it again.
void ResetForTest();
// Makes `code` current with exactly the entries of `catalog`.
void InstallForTest(const std::string& code, const std::map<std::string, std::string>& catalog);

}  // namespace zentu::i18n
