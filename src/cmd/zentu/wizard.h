// `zentu` without arguments: the interactive wizard on a terminal, the usage text otherwise.
#pragma once

namespace zentu::cli {

void cmdWizard();

}  // namespace zentu::cli
