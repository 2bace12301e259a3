// The three generated documents: the bash and zsh completion scripts and the zentu(1) page.
// Each returns the whole file text for a model built by BuildModel.
#pragma once

#include <string>

#include "tools/gendocs/doc_model.h"

namespace zentu::gendocs {

std::string BashCompletion(const DocModel& m);
std::string ZshCompletion(const DocModel& m);
std::string ManPage(const DocModel& m);

// The flags a command takes: the common tunnel flags first when it has them, then its own.
std::vector<DocFlag> FlagsOf(const DocModel& m, const DocCommand& c);

// A flag as offered for completion: "-f" for a one-letter name, else "--name".
std::string DashName(const std::string& name);

// Shell helpers shared by both completion scripts (POSIX sh, runs in bash and zsh): the
// configuration file path and the names under a top-level mapping of a YAML file.
std::string ShellHelpers();

}  // namespace zentu::gendocs
