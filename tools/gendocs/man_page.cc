// The zentu(1) manual page in roff (man macros): commands and flags from the tables, the rest
// short prose.
#include "base/format.h"
#include "base/utf8.h"
#include "tools/gendocs/generators.h"

namespace zentu::gendocs {
namespace {

// Text made safe for roff: backslashes escaped, hyphens kept as hyphen-minus, other than ASCII
// as named code points, and a line never starting with a control character.
std::string Roff(const std::string& text) {
  // Walks the text byte by byte. For a non-ASCII byte, DecodeUtf8 reports in len how many bytes it
  // read, so the whole sequence becomes one named code point ("é" gives \[u00E9]) and i skips past
  // it.
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char ch = text[i];
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else if (static_cast<unsigned char>(ch) < 0x80) out += ch;
    else out += Sprintf("\\[u%04X]", static_cast<unsigned>(DecodeUtf8(text, i, &len)));
    i += len;
  }
  // Only the start of the result is checked. \& is a zero-width escape, so a leading dot or
  // apostrophe is not read as a roff request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A one-line summary as a sentence.
std::string Sentence(std::string text) {
  // Only an ASCII lowercase first letter is raised: "expose a local HTTP service" becomes "Expose
  // a local HTTP service.", and an empty summary becomes ".".
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

// Each flag is a tagged paragraph holding the bold dash name, an italic placeholder for string and
// integer flags (none for booleans), then the help and any default, as ".B \-\-config
// \fIvalue\fR".
std::string FlagItem(const DocFlag& f) {
  std::string s = ".TP\n.B " + Roff(DashName(f.name));
  if (f.type == FlagType::String) s += " \\fIvalue\\fR";
  if (f.type == FlagType::Int) s += " \\fIn\\fR";
  s += "\n" + Roff(f.help);
  if (!f.def.empty()) s += " (default: " + Roff(f.def) + ")";
  return s + "\n";
}

// .RS and .RE indent the list under the command or section it belongs to.
std::string FlagList(const std::vector<DocFlag>& flags) {
  std::string s = ".RS\n";
  for (const DocFlag& f : flags) s += FlagItem(f);
  return s + ".RE\n";
}

}  // namespace

// Assembles the page section by section. It starts with fixed NAME, SYNOPSIS and DESCRIPTION
// prose, then one entry per command, the common tunnel flags once in their own section, and the
// configuration keys. Fixed text from ENVIRONMENT through EXAMPLES follows.
std::string ManPage(const DocModel& m) {
  std::string s = ".\\\" Generated from the program's command tables at build time.\n";
  // The date field of .TH is left empty; the version goes into the source field.
  s += ".TH ZENTU 1 \"\" \"zentu " + Roff(m.version) + "\" \"User Commands\"\n";
  s += R"SH(.SH NAME
zentu \- put a local service on the internet through a tunnel server
.SH SYNOPSIS
.B zentu
.I command
.RI [ flags ]
.RI [ arguments ]
.br
.B zentu
.I command
.B \-h
.SH DESCRIPTION
.B zentu
opens one TLS connection to a tunnel server, multiplexes it, authenticates, asks for public
endpoints (HTTP subdomains, custom or global domains, public TCP ports) and carries every public
connection back to the local service, one stream per connection.
Servers are either self\-hosted (added with
.BR "zentu remote add" )
or the cloud service (joined with
.BR "zentu login" ).
.PP
Flags may come before or after the arguments, with one or two dashes, as
.B \-\-name value
or
.BR \-\-name=value ;
a boolean flag takes a value only in the
.B =
form, as in
.BR \-\-log\-requests=false .
.B zentu
.I command
.B \-h
lists a command's flags. Run without arguments on a terminal,
.B zentu
starts the setup wizard; otherwise it prints the usage.
.SH COMMANDS
)SH";
  // Summaries pass through Sentence before escaping, which is why the prose keeps them lowercase
  // and without a final stop.
  for (const DocCommand& c : m.commands) {
    s += ".TP\n.B zentu " + Roff(c.word);
    if (!c.args.empty()) s += " " + Roff(c.args);
    s += "\n" + Roff(Sentence(c.summary)) + "\n";
    if (!c.text.empty()) s += Roff(c.text) + "\n";
    if (!c.subs.empty()) {
      s += ".RS\n";
      for (const DocSub& sub : c.subs) {
        s += ".TP\n.B " + Roff(sub.word);
        if (!sub.args.empty()) s += " " + Roff(sub.args);
        s += "\n" + Roff(Sentence(sub.summary)) + "\n";
      }
      s += ".RE\n";
    }
    // Commands that take the common flags get the note even with no flags of their own, because
    // their common flags are listed only once, under COMMON TUNNEL FLAGS.
    if (c.common) s += ".IP\nFlags (besides the common tunnel flags):\n";
    else if (!c.flags.empty()) s += ".IP\nFlags:\n";
    if (!c.flags.empty()) s += FlagList(c.flags);
  }
  s += ".SH COMMON TUNNEL FLAGS\nTaken by the commands that open tunnels (";
  std::string common;
  // Names the commands with common set, in bold, separated by commas and in model order.
  for (const DocCommand& c : m.commands)
    if (c.common) common += (common.empty() ? "" : ", ") + std::string("\\fB") + Roff(c.word) + "\\fR";
  s += common + ").\n" + FlagList(m.commonFlags);
  s += ".SH CONFIGURATION\nThe keys of\n.I config.yml\nand\n.IR ./zentu.yml ;\n"
       ".I <name>\nstands for the name of a remote or a tunnel. Flags override the environment, which overrides the "
       "file; unknown keys are ignored with a warning.\n";
  // Each key gets its path in bold and its kind as the paragraph; kind is copied into a
  // std::string before escaping.
  for (const client::ConfigKeyDoc& k : m.configKeys) s += ".TP\n.B " + Roff(k.path) + "\n" + Roff(std::string(k.kind)) + "\n";
  s += R"SH(.SH ENVIRONMENT
.TP
.B ZENTU_CONFIG_DIR
Configuration directory (default
.IR $XDG_CONFIG_HOME/zentu ,
else
.IR ~/.config/zentu ).
.TP
.B ZENTU_STATE_DIR
State directory for logs (default
.IR $XDG_STATE_HOME/zentu ,
else
.IR ~/.local/state/zentu ).
.TP
.B ZENTU_TOKEN
Token of a self\-hosted remote, used instead of a stored one.
.TP
.B ZENTU_TUNNEL_AUTH
Default of \-\-auth.
.TP
.B ZENTU_API
Base URL of the cloud API.
.TP
.BR ZENTU_UI ", " ZENTU_LOG_FILE ", " ZENTU_LOG_LEVEL ", " ZENTU_LOG_FORMAT
Override the matching settings of the configuration file; flags override these.
.TP
.B ZENTU_LANG
Interface language, before the saved choice and the locale.
.TP
.B ZENTU_CREDENTIAL_STORE
Set to
.B file
to keep tokens in the credentials file rather than the system keyring.
.TP
.B ZENTU_NO_UPDATE_CHECK
When set, no new\-version notice is looked for.
.TP
.B ZENTU_UPDATE_URL
Base URL of the release server for that notice.
.TP
.B NO_COLOR
When set, output has no colours.
.SH FILES
.TP
.I ~/.config/zentu/config.yml
Remotes, tunnels, log and interface settings.
.TP
.I ~/.config/zentu/credentials.json
Tokens (or markers for tokens held by the keyring), mode 0600.
.TP
.I ~/.config/zentu/targets.json
Subdomains remembered per local address.
.TP
.I ~/.config/zentu/lang
The saved interface language.
.TP
.I ~/.local/state/zentu/logs/zentu.log
The log, rotated.
.TP
.I ./zentu.yml
Project file read by
.B zentu start
when present.
.SH EXIT STATUS
.TP
.B 0
Success.
.TP
.B 1
An error.
.TP
.B 2
A usage error: an unknown command or a wrong flag.
.TP
.B 130
The input ended while a question was asked.
.SH EXAMPLES
Expose a local web app on port 3000:
.PP
.RS
.B zentu http 3000
.RE
.PP
Add a self\-hosted server and make it the default:
.PP
.RS
.B zentu remote add home \-\-server tunnel.example.org:7000 \-\-default
.RE
.PP
Open every tunnel of ./zentu.yml with JSON lines output:
.PP
.RS
.B zentu start \-\-ui json
.RE
)SH";
  return s;
}

}  // namespace zentu::gendocs
