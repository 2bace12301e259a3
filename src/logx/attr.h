// Key-value attributes of log records: `{"name", n}`, `{"rtt", elapsed}`, `{"err", err}`.
// An Attr only views its key and text, so building one costs nothing beyond the call; it must
// not outlive the statement that logs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/time_text.h"

namespace zentu::logx {

class Value {
 public:
  enum class Kind { String, Int, Uint, Float, Bool, Duration };

  Value(std::string_view s) : kind_(Kind::String), s_(s) {}
  Value(const std::string& s) : kind_(Kind::String), s_(s) {}
  Value(const char* s) : kind_(Kind::String), s_(s ? s : "") {}
  // An error is logged as its text.
  Value(const ::zentu::Error& e) : kind_(Kind::String), s_(e.text()) {}
  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  Value(double f) : kind_(Kind::Float), f_(f) {}
  Value(float f) : kind_(Kind::Float), f_(f) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  Value(I i) : kind_(Kind::Int), i_(static_cast<int64_t>(i)) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>, int> = 0>
  Value(I u) : kind_(Kind::Uint), u_(static_cast<uint64_t>(u)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::Duration), i_(std::chrono::duration_cast<Nanos>(d).count()) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }  // Int, and Duration in nanoseconds
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }

 private:
  Kind kind_;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
};

struct Attr {
  std::string_view Key;
  Value Val;
};

}  // namespace zentu::logx
