// Go-style printf formatting used by every message and catalog text:
// %s %d %x %X %q %v %w %% %f %.Nf %g, flags '-' '0' '+' ' ', widths and precisions (also '*').
// Widths count Unicode code points, not bytes, so translated tables stay aligned.
// Errorf builds an Error whose cause is the argument consumed by %w.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace zentu {

// One formatting argument. Holds views: it lives only for the duration of one call.
class FmtArg {
 public:
  enum class Kind { String, Int, Uint, Float, Bool, Err };

  FmtArg(std::string_view s) : kind_(Kind::String), s_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::String), s_(s) {}
  FmtArg(const char* s) : kind_(Kind::String), s_(s ? s : "") {}
  FmtArg(bool b) : kind_(Kind::Bool), b_(b) {}
  FmtArg(double f) : kind_(Kind::Float), f_(f) {}
  FmtArg(float f) : kind_(Kind::Float), f_(f) {}
  FmtArg(const Error& e) : kind_(Kind::Err), e_(&e), s_(e.text()) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  FmtArg(I i) : kind_(Kind::Int), i_(static_cast<int64_t>(i)) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>, int> = 0>
  FmtArg(I u) : kind_(Kind::Uint), u_(static_cast<uint64_t>(u)) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }
  const Error* err() const { return e_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  const Error* e_ = nullptr;
  std::string_view s_;
};

// Formats `format` with `args`. `wrapped`, when given, receives the first %w argument.
std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, const Error** wrapped = nullptr);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return FormatArgs(format, std::span<const FmtArg>(list, sizeof...(Args)));
}

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  const Error* wrapped = nullptr;
  std::string text = FormatArgs(format, std::span<const FmtArg>(list, sizeof...(Args)), &wrapped);
  return wrapped ? Error::Wrap(std::move(text), *wrapped) : Error(std::move(text));
}

// Go's strconv.Quote: double quotes, backslash escapes, \x for invalid UTF-8 bytes,
// \u/\U for non-printable code points.
std::string Quote(std::string_view s);

// Number of Unicode code points in a UTF-8 text (an invalid byte counts as one).
size_t CodePoints(std::string_view s);
// `s` padded with spaces to `width` code points (on the right, or on the left when `left` is false).
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

}  // namespace zentu
