// The `remote` command: adds self-hosted remotes with their token and a trust decision about
// the server's certificate, lists, removes and chooses the default remote, and tests one end
// to end. Its table entry is in commands.cc.
#pragma once

#include <string>
#include <vector>

namespace zentu::cli {

// `zentu remote add|list|remove|default|test ...`: the sub-command first, then its flags and
// names in any order. Ends through `die` on failure; `test` ends with status 1 after printing
// the failed step.
void cmdRemote(const std::vector<std::string>& args);

}  // namespace zentu::cli
