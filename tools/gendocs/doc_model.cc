/*
 * Builds the English documentation model from the command tables. It switches the language to
 * English, turns each flag definition into a DocFlag, joins each table command with its prose
 * entry, and appends help and version last. The prose and the tables are checked against each
 * other in both directions, and any mismatch throws std::runtime_error.
 */
#include "tools/gendocs/doc_model.h"

#include <regex>
#include <set>
#include <stdexcept>

#include "build_config.h"
#include "cmd/zentu/commands.h"
#include "i18n/i18n.h"

namespace zentu::gendocs {
namespace {

using cli::DefaultKind;
using cli::FlagDef;

// Words that main dispatches itself, without a table entry.
const std::set<std::string> kBuiltinWords = {"help", "version"};

// What a flag's value names. The tables know types, not meanings; the few names that take
// files or remote names are listed here.
ValueKind KindOf(const std::string& name) {
  static const std::set<std::string> files = {"config", "f", "token-file", "log-file"};
  static const std::set<std::string> remotes = {"remote", "name"};
  // The file set is checked first; a name in neither set stays None here, though FromDef may still
  // turn it into Choice.
  if (files.count(name)) return ValueKind::File;
  if (remotes.count(name)) return ValueKind::RemoteName;
  return ValueKind::None;
}

DocFlag FromDef(const FlagDef& d) {
  DocFlag f;
  f.name = d.name;
  f.type = d.type;
  f.help = d.translate ? i18n::T(d.help) : d.help;
  f.kind = KindOf(d.name);
  // An untranslated help text of the form "a|b|c" is the list of accepted values.
  static const std::regex kChoices("[a-z]+(\\|[a-z]+)+");
  if (!d.translate && std::regex_match(d.help, kChoices)) {
    f.kind = ValueKind::Choice;
    std::string rest = d.help;
    // Splitting "a|b|c": the loop pushes "a" and "b", erasing each one through its bar, and the
    // remainder "c" is pushed afterwards.
    for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
      f.choices.push_back(rest.substr(0, bar));
    f.choices.push_back(rest);
    f.help = "one of " + d.help;
  }
  switch (d.defKind) {
    case DefaultKind::Literal:
      // A literal "false" or "0" counts as no default, so def stays empty and no default is shown.
      if (d.def != "false" && d.def != "0") f.def = d.def;
      break;
    case DefaultKind::ConfigPath: f.def = "config.yml in the configuration directory"; break;
    case DefaultKind::Env: f.def = "$" + d.def; break;
  }
  return f;
}

std::vector<DocFlag> FromDefs(const std::vector<FlagDef>& defs) {
  std::vector<DocFlag> out;
  for (const FlagDef& d : defs) out.push_back(FromDef(d));
  return out;
}

std::vector<std::string> LanguageCodes() {
  std::vector<std::string> codes;
  for (const i18n::Language& l : i18n::Languages()) codes.push_back(l.code);
  return codes;
}

}  // namespace

DocModel BuildModel() {
  // English has to be active before FromDefs runs, since FromDef translates help texts through
  // i18n::T.
  if (!i18n::Set("en")) throw std::runtime_error("no English catalog");
  DocModel m;
  m.version = build::kVersion;
  m.commonFlags = FromDefs(cli::CommonFlags());
  m.configKeys = client::ConfigKeyDocs();

  // Prose for a word that is neither in the tables nor built in is rejected here; a table command
  // without prose is caught by proseFor.
  std::set<std::string> tableWords = kBuiltinWords;
  for (const cli::CommandDef& c : cli::Commands()) tableWords.insert(c.word);
  for (const CommandProse& p : Prose())
    if (!tableWords.count(p.word)) throw std::runtime_error("prose for unknown command " + p.word);

  auto proseFor = [](const std::string& word) -> const CommandProse& {
    for (const CommandProse& p : Prose())
      if (p.word == word) return p;
    throw std::runtime_error("no prose for command " + word + " (add it to tools/gendocs/prose.cc)");
  };
  auto fill = [&](DocCommand& dc) {
    const CommandProse& p = proseFor(dc.word);
    dc.args = p.args;
    dc.summary = p.summary;
    dc.text = p.text;
    dc.argKind = p.argKind;
  };

  for (const cli::CommandDef& c : cli::Commands()) {
    DocCommand dc;
    dc.word = c.word;
    dc.common = c.common;
    dc.flags = FromDefs(c.flags);
    fill(dc);
    const CommandProse& p = proseFor(c.word);
    std::set<std::string> proseSubs;
    for (const DocSub& s : p.subs) proseSubs.insert(s.word);
    // The comparison is on sets, so the sub-commands may be ordered differently in the two places,
    // but their names must agree.
    if (proseSubs != std::set<std::string>(c.subs.begin(), c.subs.end()))
      throw std::runtime_error("sub-commands of " + c.word + " differ between the tables and tools/gendocs/prose.cc");
    for (const std::string& word : c.subs) {  // table order
      for (DocSub s : p.subs) {
        if (s.word != word) continue;
        if (s.argKind == ValueKind::Choice && c.word == "lang") s.choices = LanguageCodes();
        dc.subs.push_back(s);
      }
    }
    m.commands.push_back(std::move(dc));
  }
  for (const char* word : {"help", "version"}) {
    DocCommand dc;
    dc.word = word;
    fill(dc);
    m.commands.push_back(std::move(dc));
  }
  return m;
}

}  // namespace zentu::gendocs
