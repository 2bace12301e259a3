// The account commands of a cloud remote: login (device sign-in in the browser), authtoken,
// logout, whoami and nodes. Its table entry is in commands.cc.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

void cmdLogin(const std::vector<std::string>& args);
void cmdAuthtoken(const std::vector<std::string>& args);
// The usage line of authtoken; it names the build's authtoken prefix.
std::string authtokenUsageKey();
void cmdLogout(const std::vector<std::string>& args);
void cmdWhoami(const std::vector<std::string>& args);
void cmdNodes(const std::vector<std::string>& args);

}  // namespace zentu::cli
