// Finds the catalog keys in C++ sources: the string literal (adjacent literals joined) given
// as the first argument of T( or N( (also i18n::T(, i18n::N(). Comments, character literals and raw strings are
// skipped, so a "T(" inside them does not count. Used by the catalog completeness test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentu::i18n {

struct SourceKey {
  std::string key;   // the literal's value, escapes decoded
  std::string file;
  int line = 0;
};

std::vector<SourceKey> ScanKeys(std::string_view source, const std::string& file);
// Every string literal of the source, adjacent literals joined, wherever it stands.
std::vector<SourceKey> ScanLiterals(std::string_view source, const std::string& file);

// Every .h/.cc/.hpp/.cpp file under the given directories (missing ones are skipped), read
// with `scan` (ScanKeys by default).
using Scanner = std::vector<SourceKey> (*)(std::string_view, const std::string&);
std::vector<SourceKey> ScanTree(const std::vector<std::string>& roots, Scanner scan = ScanKeys);

}  // namespace zentu::i18n
