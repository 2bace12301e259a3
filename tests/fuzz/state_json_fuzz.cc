// The JSON state files as the client finds them on disk, whatever they hold: credentials.json
// through the token store and targets.json through the sticky-subdomain store. Reads never
// crash; a write either succeeds and reads back, or (token store that does not decode)
// leaves the file untouched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/fs.h"
#include "client/config/config.h"
#include "client/config/keystore.h"
#include "client/config/sticky.h"
#include "fuzz_check.h"
#include "scratch_dir.h"

using namespace zentu;
using namespace zentu::client;

namespace {

void put(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZENTU_CONFIG_DIR", fuzz::ScratchDir().c_str(), 1);
  unsetenv("ZENTU_TOKEN");
  unsetenv("ZENTU_CREDENTIAL_STORE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(32);
  bool creds = in.ConsumeBool();
  std::string text = in.ConsumeRemainingBytesAsString();

  if (creds) {
    put(credPath(), text);
    (void)LoadToken(name);
    if (SaveToken("fuzz", "tok")) {
      auto tok = LoadToken("fuzz");
      FUZZ_CHECK(tok && *tok == "tok");
    } else {
      // A store that does not decode is left as it was, never overwritten.
      auto now = ReadFile(credPath());
      FUZZ_CHECK(now && *now == text);
    }
    return 0;
  }
  put(stickyPath(), text);
  (void)StickyGet(name);
  StickySet("fuzz", "quiet-river-42");
  FUZZ_CHECK(StickyGet("fuzz") == "quiet-river-42");
  StickyDel("fuzz");
  FUZZ_CHECK(StickyGet("fuzz").empty());
  return 0;
}
