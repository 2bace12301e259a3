// The commands' access to config.yml and the project file: loading warns about keys the
// program does not know, and every change goes through the locked update of the client
// library, so no command writes a stale copy or an environment override into the file.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "client/config/config.h"

namespace zentu::cli {

// client::LoadConfig, plus one warning on stderr for each ignored key (once per file and key
// in a process: several loads of one file say it once).
Result<client::Config> readConfig(const std::string& path);
// The same; dies on an error.
client::Config readConfigOrDie(const std::string& path);

// client::UpdateConfig; dies on an error (of `change` too, which then saves nothing).
client::Config updateConfig(const std::string& path, const std::function<Status(client::Config&)>& change);

}  // namespace zentu::cli
