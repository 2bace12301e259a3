/*
 * Parses MAJOR.MINOR.PATCH text into three numbers and a tag, and orders two versions by parsing
 * both, comparing the numbers in turn and then the tags.
 */
#include "update/version.h"

#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace zentu::update {
namespace {

bool decimal(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The digit loop above rules out a leading sign, which from_chars would accept; from_chars still
  // fails on values beyond int64_t, such as "99999999999999999999", so these are rejected instead
  // of wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Result<Version> parse(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // Only one lower-case "v" is dropped, so "V1.2.3" and "vv1.2.3" are rejected.
  if (s.starts_with('v')) s.remove_prefix(1);
  Version v;
  std::string_view core = s;
  // The tag starts at whichever separator comes first: "1.2.3-rc.1+b7" gives core "1.2.3" and tag
  // "rc.1+b7".
  if (size_t sep = s.find_first_of("-+"); sep != std::string_view::npos) {
    core = s.substr(0, sep);
    v.tag = std::string(s.substr(sep + 1));
  }
  int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = core;
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    bool last = i == 2;
    // Exactly three parts: the last one must not contain another dot.
    if (last != (dot == std::string_view::npos) || !decimal(rest.substr(0, dot), parts[i]))
      return Errorf("phiên bản không hợp lệ: %q", core);
    if (!last) rest.remove_prefix(dot + 1);
  }
  return v;
}

Result<int> CompareVersions(std::string_view a, std::string_view b) {
  auto va = parse(a);
  if (!va) return va.error();
  auto vb = parse(b);
  if (!vb) return vb.error();
  const int64_t na[] = {va->major, va->minor, va->patch};
  const int64_t nb[] = {vb->major, vb->minor, vb->patch};
  for (int i = 0; i < 3; ++i)
    if (na[i] != nb[i]) return na[i] < nb[i] ? -1 : 1;
  if (va->tag == vb->tag) return 0;
  if (va->tag.empty()) return 1;
  if (vb->tag.empty()) return -1;
  // Tags compare as raw bytes, so "rc10" sorts before "rc9"; an empty tag was already handled
  // above, so "1.0.0-beta" is older than "1.0.0".
  return va->tag < vb->tag ? -1 : 1;
}

}  // namespace zentu::update
