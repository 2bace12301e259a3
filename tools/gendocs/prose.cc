// English prose for the manual page and the completion descriptions, one entry per command word
// of the tables. BuildModel checks that this list and the tables name the same words.
#include "tools/gendocs/doc_model.h"

namespace zentu::gendocs {

// Each entry lists, in order: the word, the argument synopsis, the one-line summary, the manual
// paragraph ("" for none), the positional argument kind and the sub-commands. Each sub-command
// lists its word, synopsis, summary, argument kind and choices. Summaries are lowercase without a
// final stop, since the manual page capitalizes them and adds one. Entry order does not decide
// command order in the outputs, because BuildModel walks the tables and looks each word up here.
const std::vector<CommandProse>& Prose() {
  using K = ValueKind;
  // The vector is built on the first call and kept for the program's lifetime, so the returned
  // reference stays valid and repeated proseFor lookups don't rebuild it. Argument kinds drive
  // completion: TunnelName offers names from the tunnel file, RemoteName offers the remotes of the
  // configuration, and None offers nothing. The set sub-command of lang declares Choice with no
  // choices; BuildModel fills them with the language codes, so new languages appear without
  // editing this list.
  static const std::vector<CommandProse> prose = {
      {"http", "<port|addr>", "expose a local HTTP service",
       "Opens an HTTP tunnel to the local port or host:port. The server gives it a public address: "
       "the requested subdomain, a custom or global domain, or a generated name, which is remembered "
       "for the same local address and asked for again next time.",
       K::None, {}},
      {"tcp", "<port|addr>", "expose a local TCP service",
       "Opens a TCP tunnel to the local port or host:port on a public port of the server.", K::None, {}},
      {"start", "[name...]", "open the tunnels declared in the configuration or a project file",
       "Opens the named tunnels (all of them when none is named) from the file given with -f, else "
       "./zentu.yml when it exists, else the configuration file. With --profile, runs a tunnel profile "
       "stored in your cloud account.",
       K::TunnelName, {}},
      {"remote", "", "manage tunnel servers",
       "A remote is a tunnel server with its address, token and pinned certificate fingerprint. "
       "The token is kept in the credential store, never in the configuration file.",
       K::None,
       {{"add", "<name> --server host:port", "add a self-hosted server and check its certificate", K::None, {}},
        {"list", "", "list the remotes", K::None, {}},
        {"remove", "<name>", "remove a remote and its token", K::RemoteName, {}},
        {"default", "<name>", "make a remote the default one", K::RemoteName, {}},
        {"test", "[name]", "connect to a remote and authenticate", K::RemoteName, {}}}},
      {"login", "", "log in to the cloud service through a link",
       "Prints a link (and a QR code with --qr), opens the browser unless --no-browser is given, and "
       "stores the issued token in the credential store.",
       K::None, {}},
      {"logout", "", "forget the cloud login", "", K::None, {}},
      {"whoami", "", "show the cloud account", "", K::None, {}},
      {"authtoken", "<token>", "use an authtoken issued on the web (CI/CD)", "", K::None, {}},
      {"pin", "<host[:443]>", "print the SPKI pins of a server's certificate chain",
       "The pins can be given to login --api-pin.", K::None, {}},
      {"nodes", "", "list cloud edge nodes with measured round-trip times", "", K::None, {}},
      {"telemetry", "", "connection events sent to your account",
       "Without a word, shows the current setting.", K::None,
       {{"status", "", "show the current setting", K::None, {}},
        {"on", "", "send every connection event", K::None, {}},
        {"off", "", "send nothing", K::None, {}},
        {"basic", "", "send only session ends and errors", K::None, {}}}},
      {"update", "", "update the executable from a signed release",
       "Fetches the release manifest, checks its Ed25519 signature and the SHA-256 of the download, "
       "then replaces the running executable.",
       K::None, {}},
      {"status", "", "show the configuration, remotes and the cloud account's online tunnels",
       "Lists the declared remotes; with a cloud remote, also the signed-in account and the tunnels "
       "that the service reports online, wherever they run.",
       K::None, {}},
      {"doctor", "", "diagnose the configuration and the connection to each remote",
       "Prints one line per finding (a passed check, a problem or a remark) and, when no check failed, "
       "\"No problems.\" It changes nothing.",
       K::None, {}},
      {"profile", "", "tunnel profiles synced through your account",
       "Basic Auth, IP policies, the remote and fixed URLs of a tunnel stay on this machine.", K::None,
       {{"list", "", "list the stored profiles", K::None, {}},
        {"push", "<name> [tunnel...]", "store tunnels of the configuration as a profile", K::TunnelName, {}},
        {"pull", "<name>", "copy a profile into the configuration", K::None, {}},
        {"rm", "<name>", "delete a stored profile", K::None, {}}}},
      {"lang", "", "interface language",
       "Without a word, shows the current language. The saved choice applies to later runs; "
       "ZENTU_LANG overrides it.",
       K::None,
       {{"list", "", "list the languages", K::None, {}},
        {"show", "", "show the current language", K::None, {}},
        {"set", "<code>", "save a language", K::Choice, {}},
        {"auto", "", "follow the environment again", K::None, {}}}},
      {"help", "", "print the usage", "", K::None, {}},
      {"version", "", "print the version", "", K::None, {}},
  };
  // Each table command word, plus help and version, needs an entry here, or BuildModel throws when
  // it looks the word up. Each sub-command list must name the same words as the table.
  return prose;
}

}  // namespace zentu::gendocs
