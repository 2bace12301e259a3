/*
 * Prints the new-version notice. Each step can return a function that does nothing: the
 * ZENTU_NO_UPDATE_CHECK switch, a release key that does not parse, or no newer version from
 * LatestNewer. Otherwise the translated notice is written once, and the returned closure writes
 * the same text again.
 */
#include "update/notice.h"

#include <ostream>

#include "base/env.h"
#include "i18n/i18n.h"
#include "update/latest_newer.h"
#include "update/manifest.h"

namespace zentu::update {

std::string NoticeKey(const std::string& installURL) {
  return "\n⬆  Có phiên bản zentu mới: %s (đang dùng %s)\n"
         "   Cập nhật:  zentu update\n"
         "   hoặc:      curl -fsSL " + installURL + " | sh\n\n";
}

std::function<void()> Notice(const NoticeSettings& s, std::ostream& out) {
  auto nothing = [] {};
  if (!Getenv("ZENTU_NO_UPDATE_CHECK").empty()) return nothing;
  // A build without a usable key says so in `update` and `doctor`; the notice stays quiet.
  auto key = ParsePublicKey(s.releaseKey);
  if (!key) return nothing;
  std::string base = Getenv("ZENTU_UPDATE_URL");
  if (base.empty()) base = s.defaultBase;
  std::string latest = LatestNewer(base, *key, s.version, s.cachePath, s.timeout);
  if (latest.empty()) return nothing;
  // The two %s in the key take the newer version and then the running one.
  std::string text = i18n::T(NoticeKey(s.installURL), latest, s.version);
  out << text << std::flush;
  // The closure holds `out` by reference, so the stream must still exist when the returned
  // function is called; the text is captured by value.
  return [&out, text] { out << text << std::flush; };
}

}  // namespace zentu::update
