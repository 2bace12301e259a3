// The new-version notice of a tunnel run: printed on standard error when the run starts and
// again after it ends normally, so that it is still seen once the dashboard has closed.
//
// The run calls it like this (the command layer's `updateNotice()` fills in the build's values):
//   auto again = update::Notice(settings, std::cerr);   // first step of the run
//   ... run the tunnels ...
//   again();                                            // last step, only after a normal end
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

namespace zentu::update {

struct NoticeSettings {
  std::string releaseKey;   // Base64 text of the built-in key; empty or invalid: no notice
  std::string defaultBase;  // release server, unless ZENTU_UPDATE_URL names another
  std::string installURL;   // the install script named in the notice
  std::string version;      // the running version
  std::string cachePath;    // update-check.json
  std::chrono::milliseconds timeout{1500};
};

// The notice's catalog key; it names the install script, so it depends on the build.
std::string NoticeKey(const std::string& installURL);

// Checks (cached, bounded by `timeout`), writes the notice to `out` when a newer version is
// known, and returns the function that writes it again (one that does nothing otherwise).
// ZENTU_NO_UPDATE_CHECK set to anything: nothing is read, written or printed. Never fails.
std::function<void()> Notice(const NoticeSettings& settings, std::ostream& out);

}  // namespace zentu::update
