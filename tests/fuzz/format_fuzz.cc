// The Go-style formatter and the translation of error texts. Format strings are the program's
// own (the corpus holds the catalog's), mutated; the arguments are of every kind, with text
// from the input. TErr gets any text in every language, as errors from peers reach it.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "base/error.h"
#include "base/format.h"
#include "fuzz_check.h"
#include "i18n/i18n.h"

using namespace zentu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string format = in.ConsumeRandomLengthString(1024);
  std::string text = in.ConsumeRandomLengthString(256);
  int64_t n = in.ConsumeIntegral<int64_t>();
  double f = in.ConsumeFloatingPoint<double>();
  const auto langs = i18n::Languages();
  const char* lang = langs[in.ConsumeIntegralInRange<size_t>(0, langs.size() - 1)].code;

  Error err(text);
  const FmtArg args[] = {FmtArg(text), FmtArg(n), FmtArg(uint64_t(n)), FmtArg(f), FmtArg(true), FmtArg(err),
                         FmtArg(int(n % 1000))};
  const Error* wrapped = nullptr;
  std::string out = FormatArgs(format, args, &wrapped);
  FUZZ_CHECK(wrapped == nullptr || wrapped == &err);
  (void)Errorf(format, text, n);

  FUZZ_CHECK(i18n::Set(lang));
  (void)i18n::TErr(format);
  (void)i18n::TErr(text + ": " + format);
  (void)i18n::T(format, text, n);
  return 0;
}
