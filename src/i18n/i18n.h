// Translation of the program's texts and the choice of the interface language. Every message
// is written in Vietnamese and passed through T (or TErr for error texts) where it is printed;
// the Vietnamese text is the key of the built-in catalogs (en de fr ja ko ru). Used everywhere.
//
// Rule for callers: the first argument of T is a string literal, so that the catalog test can
// find every key in the sources. A key kept as data and translated later (a flag table) is
// written as N("..."), which the test finds too. A key that reaches T any other way (an error
// text translated by TErr, a text composed with a build setting) must be added to the explicit
// key list of tests/unit/i18n/catalog_test.cc. Every key goes into all six catalogs.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"

namespace zentu::i18n {

// A supported language: its code and the name that `lang list` shows.
struct Language {
  const char* code;
  const char* name;
};
// en vi de ja fr ru ko, in this order. vi is the source language and has no catalog.
std::span<const Language> Languages();

// A language tag or locale name ("de_DE.UTF-8", " EN ", "vi-VN") as a supported code, or "".
std::string Normalize(std::string_view tag);
// Path of the saved language preference: <config dir>/lang, or "lang" without a home directory.
std::string PrefPath();
// The saved preference as a code, or "" when the file is missing, unreadable or unrecognised.
std::string savedPref();
// The language the environment asks for: ZENTU_LANG, the saved preference, LC_ALL,
// LC_MESSAGES, LANG, else "en". Never empty.
std::string Detect();
// Makes a language current. False, and nothing changes, when it is not a supported language.
bool Set(std::string_view tagOrCode);
// The current code, chosen with Detect on first use.
std::string Current();

// The translation of `text`, or `text` itself when the catalog has no non-empty entry.
// Returned as is: a '%' in it is not interpreted.
std::string T(std::string_view text);
// Translates, then formats with Go-style verbs (see base/format.h).
template <class Arg, class... Rest>
std::string T(std::string_view text, const Arg& arg, const Rest&... rest) {
  return Sprintf(T(text), arg, rest...);
}
// Marks a catalog key that is stored now and passed to T later; returns its argument.
constexpr const char* N(const char* text) { return text; }

// Translates an error text whole, or else its tail after the leftmost ": " that has an entry
// (`tunnel "web": <key>` keeps its prefix and translates the key).
std::string TErr(std::string_view text);

// The `lang` command: show (default), list, set <code>, auto. Returns the exit status.
int Command(std::span<const std::string> args, std::ostream& out, std::ostream& errOut);

}  // namespace zentu::i18n
