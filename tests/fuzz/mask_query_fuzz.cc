// Masking of request paths before they are logged or shown: any visitor-chosen path and
// query. The path before '?' is kept, and the masked form is canonical, so masking it again
// changes nothing.
#include <string>

#include "fuzz_check.h"
#include "logx/mask_query.h"

using namespace zentu::logx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> keys = {"token", "Password", "code"};
  std::string masked = MaskQuery(text, keys);
  size_t q = text.find('?');
  if (q == std::string::npos) {
    FUZZ_CHECK(masked == text);
    return 0;
  }
  FUZZ_CHECK(masked.compare(0, q + 1, text, 0, q + 1) == 0);
  if (masked.ends_with("?[unparsable]")) return 0;
  FUZZ_CHECK(MaskQuery(masked, keys) == masked);
  return 0;
}
