// The command handlers of this build, by command word. Each handler gets the arguments after
// its word, ends through `die` on failure and returns on success (status 0).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zentu::cli {

using Handler = std::function<void(const std::vector<std::string>& args)>;

// The handler for a command word, or nullptr when this build has none.
const Handler* FindHandler(const std::string& word);

// `zentu` without arguments: the interactive wizard on a terminal, the usage text otherwise.
void cmdWizard();

}  // namespace zentu::cli
