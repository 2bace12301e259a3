// The release manifest and version texts from a hostile release server: decoding, the key
// parser, the signature check, and version comparison (which must be antisymmetric).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "update/manifest.h"
#include "update/version.h"

using namespace zentu::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string a = in.ConsumeRandomLengthString(64);
  std::string b = in.ConsumeRandomLengthString(64);
  std::string sig = in.ConsumeBytesAsString(64);
  std::string text = in.ConsumeRemainingBytesAsString();

  auto ab = CompareVersions(a, b);
  auto ba = CompareVersions(b, a);
  FUZZ_CHECK(ab.ok() == ba.ok());
  if (ab) FUZZ_CHECK(*ab == -*ba && *ab >= -1 && *ab <= 1);
  if (auto v = parse(a); v) {
    auto self = CompareVersions(a, a);
    FUZZ_CHECK(self && *self == 0);
  }

  if (auto m = DecodeManifest(text); m) (void)CompareVersions(m->Version, "0.1.0");
  if (auto key = ParsePublicKey(a); key) {
    FUZZ_CHECK(key->size() == 32);
    (void)VerifyEd25519(*key, text, sig);
  }
  // A key that is not 32 bytes, or a signature that is not 64, is refused rather than read past.
  FUZZ_CHECK(!VerifyEd25519(a.substr(0, 31), text, sig));
  if (sig.size() != 64) FUZZ_CHECK(!VerifyEd25519(std::string(32, 'k'), text, sig));
  return 0;
}
