/*
 * Keeps the current language code and its catalog as one process-wide pair behind a shared mutex,
 * chosen on the first T, TErr or Current call. Detect picks a code from ZENTU_LANG, the preference
 * file and the locale variables. Set normalizes the code, decodes the embedded JSON catalog
 * outside the lock, then installs code and map together. T looks a text up in the installed map
 * and falls back to the text itself; TErr also tries each tail after a ": ".
 */
#include "i18n/i18n.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/env.h"
#include "base/fs.h"
#include "i18n/embedded_catalog.h"
#include "i18n/test_hooks.h"

namespace zentu::i18n {
namespace {

// Normalize accepts only these codes, so any other tag yields "" and Set refuses it.
constexpr Language kLanguages[] = {
    {"en", "English"}, {"vi", "Tiếng Việt"}, {"de", "Deutsch"}, {"ja", "日本語"},
    {"fr", "Français"}, {"ru", "Русский"},  {"ko", "한국어"},
};

// The preference file holds a code and a newline; anything much larger is not ours.
constexpr size_t kMaxPrefBytes = 4096;

// Transparent hashing with equal_to<> lets T look up a string_view without building a std::string
// key.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Catalog = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Code and catalog are installed together under the write lock, so readers always see a pair.
struct State {
  std::shared_mutex mu;
  std::string code;  // empty until the first use
  // Starts as an empty map rather than null, so lookups never dereference a null pointer.
  std::shared_ptr<const Catalog> catalog = std::make_shared<Catalog>();
};

State& state() {
  static State s;
  return s;
}

void install(std::string code, std::shared_ptr<const Catalog> catalog) {
  State& s = state();
  std::unique_lock lock(s.mu);
  s.code = std::move(code);
  s.catalog = std::move(catalog);
}

// A catalog that does not parse leaves the map empty; members that are not strings are skipped.
std::shared_ptr<const Catalog> loadCatalog(std::string_view code) {
  auto map = std::make_shared<Catalog>();
  std::string_view text = EmbeddedCatalog(code);
  // A code with no embedded catalog gets an empty map, and T then returns its input unchanged.
  if (text.empty()) return map;
  // With exceptions off, bad JSON yields a discarded value, which is not an object, so the map
  // stays empty.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return map;
  for (auto& [key, value] : doc.items())
    if (value.is_string()) map->emplace(key, value.get<std::string>());
  return map;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::span<const Language> Languages() { return kLanguages; }

std::string Normalize(std::string_view tag) {
  while (!tag.empty() && isSpace(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && isSpace(tag.back())) tag.remove_suffix(1);
  // Everything from the first '.', '_', '@' or '-' is cut, then ASCII letters are lower-cased:
  // "de_DE.UTF-8" becomes "de" and "vi-VN" becomes "vi".
  tag = tag.substr(0, tag.find_first_of("._@-"));
  std::string code;
  for (char c : tag) code += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const Language& lang : kLanguages)
    if (code == lang.code) return code;
  return "";
}

std::string PrefPath() {
  std::string dir = Getenv("ZENTU_CONFIG_DIR");
  if (dir.empty()) {
    std::string xdg = Getenv("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      dir = JoinPath({xdg, "zentu"});
    } else if (auto home = HomeDir()) {
      dir = JoinPath({*home, ".config", "zentu"});
    }
  }
  return JoinPath({dir, "lang"});
}

std::string savedPref() {
  Result<std::string> content = ReadFile(PrefPath(), kMaxPrefBytes);
  // The file text goes through Normalize, so its trailing newline, or a locale-style tag, is
  // accepted.
  return content ? Normalize(*content) : "";
}

std::string Detect() {
  // An unsupported ZENTU_LANG value is ignored and detection goes on.
  if (std::string code = Normalize(Getenv("ZENTU_LANG")); !code.empty()) return code;
  if (std::string code = savedPref(); !code.empty()) return code;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (std::string code = Normalize(Getenv(var)); !code.empty()) return code;
  return "en";
}

bool Set(std::string_view tagOrCode) {
  std::string code = Normalize(tagOrCode);
  if (code.empty()) return false;
  // Built outside the lock: readers are never held up by JSON decoding.
  auto catalog = code == "vi" ? std::make_shared<const Catalog>() : loadCatalog(code);
  install(std::move(code), std::move(catalog));
  return true;
}

std::string Current() {
  {
    std::shared_lock lock(state().mu);
    // An empty code means no language has been chosen yet, which also holds after ResetForTest.
    if (!state().code.empty()) return state().code;
  }
  // Two threads may both get here on first use; they install the same result.
  Set(Detect());
  std::shared_lock lock(state().mu);
  return state().code;
}

std::string T(std::string_view text) {
  // Called only to choose a language on first use; the returned code is not needed.
  Current();
  State& s = state();
  std::shared_lock lock(s.mu);
  auto it = s.catalog->find(text);
  // An empty translation counts as missing.
  if (it != s.catalog->end() && !it->second.empty()) return it->second;
  return std::string(text);
}

std::string TErr(std::string_view text) {
  // A whole-text translation wins. Otherwise each ": " is tried from the left: "a: b: c" tries "b:
  // c", then "c", keeping the prefix before it.
  if (std::string whole = T(text); whole != text) return whole;
  for (size_t i = text.find(": "); i != std::string_view::npos; i = text.find(": ", i + 1)) {
    std::string_view tail = text.substr(i + 2);
    // A trailing ": " leaves no tail to translate, so the search stops.
    if (tail.empty()) break;
    if (std::string translated = T(tail); translated != tail)
      return std::string(text.substr(0, i + 2)) + translated;
  }
  return std::string(text);
}

void ResetForTest() { install("", std::make_shared<const Catalog>()); }

void InstallForTest(const std::string& code, const std::map<std::string, std::string>& catalog) {
  install(code, std::make_shared<const Catalog>(catalog.begin(), catalog.end()));
}

}  // namespace zentu::i18n
