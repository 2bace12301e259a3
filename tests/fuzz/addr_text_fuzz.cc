// Texts that reach the engine from the command line and the configuration file: local target
// addresses (NormalizeAddr, which guards the loopback-only rule) and tunnel ttl values.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "base/host_port.h"
#include "client/config/local_addr.h"
#include "client/tunnel/engine.h"
#include "fuzz_check.h"

using namespace zentu;
using namespace zentu::client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool localOnly = in.ConsumeBool();
  std::string text = in.ConsumeRemainingBytesAsString();

  (void)ttlSeconds(text);

  auto addr = NormalizeAddr(text, localOnly);
  if (!addr) return 0;
  auto hp = SplitHostPort(*addr);
  FUZZ_CHECK(hp.ok());
  // The loopback rule holds for what comes out, not only for what went in.
  if (localOnly) FUZZ_CHECK(isLoopback(hp->first));
  return 0;
}
