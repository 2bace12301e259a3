// config.yml from a hostile or damaged file: parsing never crashes, and a configuration that
// loads is saved and loaded again unchanged (what `remote add` and `login` do to the file).
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "client/config/config.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

using namespace zentu::client;

namespace {

const std::string& scratchFile() {
  static const std::string path = zentu::fuzz::ScratchDir() + "/config.yml";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The environment overrides would make the saved file differ from what was parsed.
  for (const char* v : {"ZENTU_UI", "ZENTU_LOG_FILE", "ZENTU_LOG_LEVEL", "ZENTU_LOG_FORMAT"}) unsetenv(v);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cfg = ParseConfig(text, "config.yml");
  if (!cfg) {
    FUZZ_CHECK(!cfg.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(cfg->Save(scratchFile()));
  auto again = LoadConfig(scratchFile());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *cfg);
  return 0;
}
