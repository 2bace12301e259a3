/*
 * Formats and parses durations such as "1h2m3.5s" and "1.5ms", and RFC 3339 times. Both duration
 * functions work on unsigned magnitudes so that the most negative value does not overflow.
 * AppendRFC3339 takes the date, time and offset text from a per-thread cache keyed on the whole
 * second and zone, and adds only the fraction itself. ParseRFC3339 reads fields at fixed
 * positions, then an optional fraction and a zone, and converts them through timegm.
 */
#include "base/time_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>

#include "base/format.h"

namespace zentu {
namespace {

// Writes the fraction of v / 10^prec into the front of `tail` without trailing zeros;
// returns v / 10^prec.
uint64_t FormatFraction(std::string& tail, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  // For v = 1500000 and prec 6 the low digits 0,0,0,0,0 are skipped and 5 is kept, so tail "ms"
  // becomes ".5ms" and 1 is returned, giving "1.5ms".
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    // print stays false until the first non-zero digit, so trailing zeros of the fraction are
    // never written.
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail.insert(0, "." + digits);
  return v;
}

}  // namespace

std::string FormatDuration(Nanos d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the most negative value.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    std::string unit;
    // prec is the number of digits after the point: none for ns, 3 for µs, 6 for ms.
    if (u < 1000ULL) prec = 0, unit = "ns";
    else if (u < 1000000ULL) prec = 3, unit = "\u00b5s";
    else prec = 6, unit = "ms";
    out = unit;
    u = FormatFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    // For 3723.5 s the fraction gives ".5s", 3723 % 60 = 3 gives "3.5s", 62 % 60 = 2 gives
    // "2m3.5s", and the remaining 1 gives "1h2m3.5s". Seconds are always written, so one minute is
    // "1m0s".
    u = FormatFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      // Hours are not split further; there is no day unit.
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

Result<Nanos> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return Error("time: invalid duration " + Quote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", also with a sign, is the one form accepted without a unit.
  if (s == "0") return Nanos(0);
  if (s.empty()) return invalid();
  unsigned __int128 total = 0;
  // The limit is one higher for negative input, so "-9223372036854775808ns" can still be reached.
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0);
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Integer part.
    size_t i = 0;
    unsigned __int128 v = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      // Once v passes the limit, the remaining digits are still consumed, but the duration is
      // rejected.
      if (v > limit) overflow = true;
      ++i;
    }
    bool pre = i > 0;
    if (overflow) return invalid();
    // Fractional part.
    unsigned __int128 frac = 0, scale = 1;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the nineteenth are consumed but ignored; scale never goes above 10^19.
        if (scale < static_cast<unsigned __int128>(1e19)) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i > start;
    }
    // A number needs digits before or after the point: "1." and ".5" pass, while "." alone does
    // not.
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or point, so "1h30m" is read as 1 with "h", then 30 with
    // "m".
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return Error("time: missing unit in duration " + Quote(orig));
    uint64_t mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = 1000000000ULL;
    else if (unit == "m") mult = 60ULL * 1000000000ULL;
    else if (unit == "h") mult = 3600ULL * 1000000000ULL;
    else return Error("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig));
    // Comparing against limit / mult before multiplying keeps the product from passing the limit.
    if (v > limit / mult) return invalid();
    v *= mult;
    // The fraction is scaled in long double and truncated: for "1.5h", frac 5 and scale 10 add 5 *
    // 3600e9 / 10 = 1800e9 ns to 3600e9.
    if (frac > 0) v += static_cast<unsigned __int128>(static_cast<long double>(frac) * mult / static_cast<long double>(scale));
    total += v;
    // The running total is checked after each unit, so "2562048h2562048h" fails although each part
    // alone fits.
    if (total > limit) return invalid();
    s.remove_prefix(u);
  }
  // Negating in unsigned arithmetic reaches INT64_MIN when total equals the raised limit.
  int64_t out = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(total)) : static_cast<int64_t>(total);
  return Nanos(out);
}

namespace {

// The date, time and zone offset of one whole second, e.g. "2026-12-16T07:12:57" and "Z".
struct SecondText {
  // secs and zone form the cache key; date and offset hold the text for that key.
  int64_t secs = INT64_MIN;
  Zone zone = Zone::UTC;
  char date[32] = {};
  char offset[8] = {};
};

// Log records and request lines format the time many times per second; the calendar
// conversion is done once per second and thread.
const SecondText& secondText(int64_t secs, Zone zone) {
  // thread_local gives each thread its own cache with no locking; the returned reference stays
  // valid only until the next call on that thread with a different key.
  thread_local SecondText cached;
  if (cached.secs == secs && cached.zone == zone) return cached;
  time_t tt = static_cast<time_t>(secs);
  struct tm tmv;
  if (zone == Zone::UTC) gmtime_r(&tt, &tmv);
  else localtime_r(&tt, &tmv);
  strftime(cached.date, sizeof cached.date, "%Y-%m-%dT%H:%M:%S", &tmv);
  // Zone::UTC forces an offset of 0, and a local zone with zero offset is also written "Z".
  long off = zone == Zone::UTC ? 0 : tmv.tm_gmtoff;
  if (off == 0) {
    std::snprintf(cached.offset, sizeof cached.offset, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // An offset of -16200 seconds gives 16200 / 3600 = 4 and 270 % 60 = 30, so "-04:30".
    std::snprintf(cached.offset, sizeof cached.offset, "%c%02ld:%02ld", sign, (off / 3600) % 100, (off / 60) % 60);
  }
  cached.secs = secs;
  cached.zone = zone;
  return cached;
}

}  // namespace

std::string FormatRFC3339(SysTime t, Zone zone, int fracDigits) {
  std::string out;
  out.reserve(40);
  AppendRFC3339(out, t, zone, fracDigits);
  return out;
}

void AppendRFC3339(std::string& out, SysTime t, Zone zone, int fracDigits) {
  auto ns = std::chrono::duration_cast<Nanos>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t sub = ns % 1000000000;
  // Before the epoch, % gives a negative remainder: ns = -1 yields secs 0 and sub -1, which
  // becomes secs -1 and sub 999999999.
  if (sub < 0) sub += 1000000000, secs -= 1;
  const SecondText& st = secondText(secs, zone);
  out += st.date;
  // fracDigits 0 writes no fraction; a positive value writes exactly that many digits (at most 9,
  // zeros kept); a negative value writes up to 9 digits with trailing zeros dropped, and nothing
  // when sub is 0.
  if (fracDigits != 0) {
    char frac[9];
    // Digits are filled from the right, so frac holds sub zero-padded to nine digits.
    for (int i = 8; i >= 0; --i, sub /= 10) frac[i] = static_cast<char>('0' + sub % 10);
    size_t n = 9;
    if (fracDigits > 0) {
      n = static_cast<size_t>(std::min(fracDigits, 9));
    } else {
      while (n > 0 && frac[n - 1] == '0') --n;
    }
    if (n > 0) {
      out += '.';
      out.append(frac, n);
    }
  }
  out += st.offset;
}

Result<SysTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Error("parsing time " + Quote(s) + ": not RFC 3339"); };
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // Twenty characters are the 19 of the date and time plus at least a one-letter zone; 'T' may be
  // either case.
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec))
    return bad();
  // A second of 60 is rejected; the day is checked only against 1 to 31, whatever the month.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 59) return bad();
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are consumed but dropped, truncating to nanoseconds.
      if (digits < 9) frac = frac * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    if (digits == 0) return bad();
    // The fraction is scaled to nanoseconds, so ".5" becomes 500000000.
    for (; digits < 9; ++digits) frac *= 10;
  }
  long off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    // "+02:00" gives 7200, which is subtracted below, so 12:00+02:00 becomes 10:00 UTC.
    off = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Nothing may follow the zone.
  if (i != s.size()) return bad();
  struct tm tmv = {};
  tmv.tm_year = Y - 1900;
  tmv.tm_mon = M - 1;
  tmv.tm_mday = D;
  tmv.tm_hour = h;
  tmv.tm_min = m;
  tmv.tm_sec = sec;
  // timegm reads the fields as UTC, so subtracting the written offset yields the epoch second.
  time_t secs = timegm(&tmv) - off;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2261); a time outside
  // that range would overflow it.
  constexpr int64_t kMaxSecs = INT64_MAX / 1'000'000'000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return Error("parsing time " + Quote(s) + ": year out of range");
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(secs) + Nanos(frac)));
}

}  // namespace zentu
