// The one-pass JSON writer of every answer and of the journal files.
//
// Values go straight into one growing buffer: no document tree. Records write
// every declared field in declared order; lists keep their order; texts are
// escaped minimally and made valid UTF-8; 32-bit floats use their shortest
// round-trip digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/record.h"

namespace kb {

// The empty answer of a command that only acts; written as null.
using Nothing = std::monostate;

class JsonWriter {
 public:
  void null() { buf_ += "null"; }
  void boolean(bool b) { buf_ += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f32(float v);
  void text(std::string_view s);
  void raw(std::string_view s) { buf_ += s; }
  void raw(char c) { buf_ += c; }

  std::string& buffer() { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// The text layout of a 32-bit float (without the null case): "12.0", "0.1",
// "1e-7", "2.5e+13", "-0.0".
std::string format_f32(float v);

template <class T>
void write_json(JsonWriter& w, const T& v);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T>
void write_json(JsonWriter& w, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<U, float>) {
    w.f32(v);
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    w.u64(v);
  } else if constexpr (std::is_integral_v<U>) {
    w.i64(v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    w.text(std::string_view(v));
  } else if constexpr (std::is_same_v<U, Nothing> || std::is_same_v<U, std::nullptr_t>) {
    w.null();
  } else if constexpr (detail::is_optional<U>::value) {
    if (v) {
      write_json(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<U>::value) {
    w.raw('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.raw(',');
      first = false;
      write_json(w, e);
    }
    w.raw(']');
  } else if constexpr (detail::is_pair<U>::value) {
    w.raw('[');
    write_json(w, v.first);
    w.raw(',');
    write_json(w, v.second);
    w.raw(']');
  } else if constexpr (Record<U>) {
    w.raw('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((w.raw(first ? "\"" : ",\""), first = false, w.raw(f.key), w.raw("\":"), write_json(w, v.*(f.ptr))), ...);
        },
        U::kb_fields());
    w.raw('}');
  } else {
    static_assert(sizeof(U) == 0, "no JSON form for this type");
  }
}

template <class T>
std::string to_json(const T& v) {
  JsonWriter w;
  write_json(w, v);
  return w.take();
}

}  // namespace kb
