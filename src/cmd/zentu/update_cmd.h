// The `update` command (check the signed release manifest, install the newer release) and the
// hook of the new-version notice that every tunnel run calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zentu::cli {

// `zentu update [--check] [--url URL] [--pubkey KEY]`. Ends through `die` on any refusal.
void cmdUpdate(const std::vector<std::string>& args);

// The run's first step: checks for a newer release (cached for 12 h in update-check.json
// beside the default config file, at most 1.5 s of network otherwise), prints the notice on
// stderr when there is one, and returns the function to call as the run's last step after a
// normal end, which prints it again. A run that ends through `die` does not call it.
// Quiet and free of network and files when ZENTU_NO_UPDATE_CHECK is set or the build has no key.
std::function<void()> updateNotice();

}  // namespace zentu::cli
