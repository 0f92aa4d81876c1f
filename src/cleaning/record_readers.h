// Reading back a list of records from a file the back end wrote itself (the
// undo journal, the freed-space history, ...): read_record_list<R> reads a
// JSON list of R, driven by R's declared fields.
//
// The reader is strict about types and required keys and lenient about key
// order and extra keys:
//   - the text is one JSON array (RFC 8259; white space is only space, tab,
//     line feed and carriage return; no byte-order mark), with nothing but
//     white space after it;
//   - each element is an object holding every field once, in any order
//     (unknown keys are skipped with their values), or an array of exactly
//     the fields' values in declared order;
//   - the field types and what each takes:
//       bool                        true or false
//       u8, u32, u64                a non-negative integer in the type's range
//       i64                         an integer in the type's range
//       double, float               any JSON number
//       std::string                 a JSON string
//       std::vector<std::string>    an array of JSON strings
//       std::optional<T>            null (none) or what T takes; the key may
//                                   also be left out (none)
//     a value of another JSON type is an "invalid type", a number outside the
//     field's range an "invalid value".
// It returns the whole list or one error, never a part of the list.
//
//   auto list = read_record_list<CleanupEvent>(text, "struct CleanupEvent");
//   if (!list) keep_aside(path, list.error());
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/utf8.h"

namespace kb {
namespace record_reader_detail {

using nlohmann::json;

// One scalar as the parser handed it over, kept only as long as the event.
struct Scalar {
  enum class Kind { null, boolean, negative, unsigned_, floating, text };
  Kind kind;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string* s = nullptr;          // a decoded text
  const std::string* raw = nullptr;  // a float's own text
  double f = 0;                      // a float's value
};

// How a found value is named in a message.
inline std::string describe(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return v.b ? "boolean true" : "boolean false";
    // The parser reports a signed integer only for text with a minus sign,
    // so a non-negative value here was written "-0".
    case Scalar::Kind::negative: return v.i < 0 ? "integer " + std::to_string(v.i) : "integer -0";
    case Scalar::Kind::unsigned_: return "integer " + std::to_string(v.u);
    case Scalar::Kind::floating:
      // An integer too large for 64 bits arrives as a float; name it by its
      // digits, which is how it was written.
      if (v.raw->find_first_of(".eE") == std::string::npos) return "integer " + *v.raw;
      return "floating point `" + *v.raw + "`";
    case Scalar::Kind::text: {
      constexpr std::size_t kMax = 60;
      if (v.s->size() <= kMax) return "string \"" + *v.s + "\"";
      // Cut at a character boundary (the text is valid UTF-8).
      std::size_t cut = kMax;
      while (cut > 0 && (static_cast<unsigned char>((*v.s)[cut]) & 0xC0) == 0x80) --cut;
      return "string \"" + v.s->substr(0, cut) + "…\"";
    }
  }
  return "value";
}

enum class Taken { ok, bad_type, bad_value };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The field types a stored record may hold (see the list at the top) and how
// each takes one scalar.
template <class T>
struct Field;

template <class U>
requires std::is_same_v<U, std::uint8_t> || std::is_same_v<U, std::uint32_t> || std::is_same_v<U, std::uint64_t>
struct Field<U> {
  static constexpr std::string_view name = std::is_same_v<U, std::uint8_t>    ? "u8"
                                           : std::is_same_v<U, std::uint32_t> ? "u32"
                                                                              : "u64";
  static Taken take(U& slot, const Scalar& v) {
    if (v.kind == Scalar::Kind::unsigned_) {
      if (v.u > std::numeric_limits<U>::max()) return Taken::bad_value;
      slot = static_cast<U>(v.u);
      return Taken::ok;
    }
    // A negative integer, or one too large for 64 bits (which arrives as a
    // float written without a point or exponent).
    if (v.kind == Scalar::Kind::negative ||
        (v.kind == Scalar::Kind::floating && v.raw->find_first_of(".eE") == std::string::npos))
      return Taken::bad_value;
    return Taken::bad_type;
  }
};

template <>
struct Field<std::int64_t> {
  static constexpr std::string_view name = "i64";
  static Taken take(std::int64_t& slot, const Scalar& v) {
    if (v.kind == Scalar::Kind::negative) {
      slot = v.i;
      return Taken::ok;
    }
    if (v.kind == Scalar::Kind::unsigned_) {
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Taken::bad_value;
      slot = static_cast<std::int64_t>(v.u);
      return Taken::ok;
    }
    if (v.kind == Scalar::Kind::floating && v.raw->find_first_of(".eE") == std::string::npos) return Taken::bad_value;
    return Taken::bad_type;
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Field<F> {
  static constexpr std::string_view name = std::is_same_v<F, float> ? "f32" : "f64";
  static Taken take(F& slot, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Kind::unsigned_: slot = static_cast<F>(v.u); return Taken::ok;
      case Scalar::Kind::negative: slot = static_cast<F>(v.i); return Taken::ok;
      case Scalar::Kind::floating: slot = static_cast<F>(v.f); return Taken::ok;
      default: return Taken::bad_type;
    }
  }
};

template <>
struct Field<bool> {
  static constexpr std::string_view name = "a boolean";
  static Taken take(bool& slot, const Scalar& v) {
    if (v.kind != Scalar::Kind::boolean) return Taken::bad_type;
    slot = v.b;
    return Taken::ok;
  }
};

template <>
struct Field<std::string> {
  static constexpr std::string_view name = "a string";
  static Taken take(std::string& slot, const Scalar& v) {
    if (v.kind != Scalar::Kind::text) return Taken::bad_type;
    slot = std::move(*v.s);
    return Taken::ok;
  }
};

// Its values come one by one between the array's start and end (see
// ListReader's texts state); a scalar in its place is of the wrong type.
template <>
struct Field<std::vector<std::string>> {
  static constexpr std::string_view name = "a sequence";
  static Taken take(std::vector<std::string>&, const Scalar&) { return Taken::bad_type; }
};

template <class T>
struct Field<std::optional<T>> {
  static constexpr std::string_view name = Field<T>::name;
  static Taken take(std::optional<T>& slot, const Scalar& v) {
    if (v.kind == Scalar::Kind::null) {
      slot.reset();
      return Taken::ok;
    }
    T value{};
    const Taken t = Field<T>::take(value, v);
    if (t == Taken::ok) slot = std::move(value);
    return t;
  }
};

template <class T>
concept StorableField = requires {
  Field<T>::name;
};

// Reads a list of records R from JSON text, driven by the record's field
// descriptors (the field types listed at the top).
//
// It is a SAX handler for nlohmann's parser, which is iterative and checks
// the JSON grammar itself (strings, escapes, UTF-8, numbers, commas, white
// space, end of input). The handler is a flat state machine: values it does
// not want are skipped by counting their depth, so no nesting can make it
// recurse.
template <Record R>
class ListReader {
  static constexpr auto kFields = R::kb_fields();
  static constexpr std::size_t N = std::tuple_size_v<decltype(kFields)>;
  static constexpr auto kKeys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(kFields).key...};
  }
  (std::make_index_sequence<N>{});

  template <std::size_t I>
  using FieldType = std::remove_cvref_t<decltype(R{}.*(std::get<I>(kFields).ptr))>;
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (StorableField<FieldType<I>> && ...);
      }(std::make_index_sequence<N>{}),
      "a stored record holds a field type the reader does not know");
  static constexpr auto kOptional = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, N>{IsOptional<FieldType<I>>::value...};
  }
  (std::make_index_sequence<N>{});
  static constexpr auto kTexts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, N>{std::is_same_v<FieldType<I>, std::vector<std::string>>...};
  }
  (std::make_index_sequence<N>{});

 public:
  explicit ListReader(std::string_view record_name) : name_(record_name) {}

  std::expected<std::vector<R>, std::string> run(std::string_view text) {
    // The parser would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
      return std::unexpected("a byte-order mark is not allowed before the list of " + name_);
    }
    const bool ok = json::sax_parse(text, this, json::input_format_t::json, /*strict=*/true,
                                    /*ignore_comments=*/false);
    if (!ok || state_ != State::done) {
      if (error_.empty()) error_ = "the list of " + name_ + " is incomplete";
      // The parser quotes what it read, which may be bytes that are not
      // UTF-8: the text may reach a log or a page.
      return std::unexpected(utf8_lossy(error_));
    }
    return std::move(out_);
  }

  // --- SAX events -------------------------------------------------------
  bool null() { return scalar({Scalar::Kind::null}); }
  bool boolean(bool b) { return scalar({Scalar::Kind::boolean, b}); }
  bool number_integer(json::number_integer_t v) { return scalar({Scalar::Kind::negative, false, v}); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar({Scalar::Kind::unsigned_, false, 0, v}); }
  bool number_float(json::number_float_t f, const json::string_t& s) {
    return scalar({Scalar::Kind::floating, false, 0, 0, nullptr, &s, f});
  }
  bool string(json::string_t& s) { return scalar({Scalar::Kind::text, false, 0, 0, &s}); }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    if (state_ == State::skip) return true;  // a key inside a skipped value
    for (std::size_t f = 0; f < N; ++f) {
      if (kKeys[f] != k) continue;
      if (seen_[f]) return fail_here("duplicate field `" + k + "`");
      seen_[f] = true;
      field_ = f;
      state_ = State::field;
      return true;
    }
    // Not a field: skip whatever value follows.
    state_ = State::skip;
    depth_ = 0;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (what.starts_with('[')) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error_ = std::string(what);
    return false;
  }

 private:
  enum class State {
    start,   // before the list
    list,    // between elements
    object,  // inside an element in object form, before a key or the end
    field,   // after a known key, before its value
    skip,    // inside the value of an unknown key
    tuple,   // inside an element in array form
    texts,   // inside the array of a list-of-texts field
    done,    // after the list
  };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fail_here(const std::string& message) { return fail("element " + std::to_string(out_.size()) + ": " + message); }

  // The name of the type a field expects.
  static std::string_view field_type(std::size_t f) {
    std::string_view t;
    with_field(f, [&](const auto& fd) { t = Field<std::remove_cvref_t<decltype(R{}.*(fd.ptr))>>::name; });
    return t;
  }

  template <class F>
  static void with_field(std::size_t f, F&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((f == I ? (fn(std::get<I>(kFields)), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
  }

  bool assign(std::size_t f, const Scalar& v) {
    Taken t = Taken::ok;
    with_field(f, [&](const auto& fd) {
      auto& slot = current_.*(fd.ptr);
      t = Field<std::remove_cvref_t<decltype(slot)>>::take(slot, v);
    });
    if (t == Taken::ok) return true;
    return fail_here(std::string(t == Taken::bad_value ? "invalid value: " : "invalid type: ") + describe(v) +
                     ", expected " + std::string(field_type(f)) + " for `" + std::string(kKeys[f]) + "`");
  }

  // The start of a list-of-texts field's array; back to `after` at its end.
  bool begin_texts(std::size_t f, State after) {
    with_field(f, [&](const auto& fd) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(current_.*(fd.ptr))>, std::vector<std::string>>)
        (current_.*(fd.ptr)).clear();
    });
    texts_field_ = f;
    texts_after_ = after;
    state_ = State::texts;
    return true;
  }

  bool add_text(const Scalar& v) {
    if (v.kind != Scalar::Kind::text)
      return fail_here("invalid type: " + describe(v) + ", expected a string for `" + std::string(kKeys[texts_field_]) +
                       "`");
    with_field(texts_field_, [&](const auto& fd) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(current_.*(fd.ptr))>, std::vector<std::string>>)
        (current_.*(fd.ptr)).push_back(std::move(*v.s));
    });
    return true;
  }

  void begin_record() {
    current_ = R{};
    seen_.fill(false);
  }

  bool scalar(const Scalar& v) {
    switch (state_) {
      case State::start: return fail("invalid type: " + describe(v) + ", expected a sequence of " + name_);
      case State::list: return fail_here("invalid type: " + describe(v) + ", expected " + name_);
      case State::field: state_ = State::object; return assign(field_, v);
      case State::skip:
        if (depth_ == 0) state_ = State::object;
        return true;
      case State::tuple:
        if (index_ >= N) return fail_here(trailing());
        return assign(index_++, v);
      case State::texts: return add_text(v);
      case State::object:
      case State::done: break;
    }
    return fail("unexpected value");
  }

  bool open(bool is_array) {
    const char* kind = is_array ? "sequence" : "map";
    switch (state_) {
      case State::start:
        if (!is_array) return fail("invalid type: map, expected a sequence of " + name_);
        state_ = State::list;
        return true;
      case State::list:
        begin_record();
        index_ = 0;
        state_ = is_array ? State::tuple : State::object;
        return true;
      case State::field:
        if (is_array && kTexts[field_]) return begin_texts(field_, State::object);
        return fail_here(std::string("invalid type: ") + kind + ", expected " + std::string(field_type(field_)) +
                         " for `" + std::string(kKeys[field_]) + "`");
      case State::skip: ++depth_; return true;
      case State::tuple:
        if (index_ >= N) return fail_here(trailing());
        if (is_array && kTexts[index_]) return begin_texts(index_++, State::tuple);
        return fail_here(std::string("invalid type: ") + kind + ", expected " + std::string(field_type(index_)) +
                         " for `" + std::string(kKeys[index_]) + "`");
      case State::texts:
        return fail_here(std::string("invalid type: ") + kind + ", expected a string for `" +
                         std::string(kKeys[texts_field_]) + "`");
      case State::object:
      case State::done: break;
    }
    return fail("unexpected value");
  }

  bool close() {
    switch (state_) {
      case State::list: state_ = State::done; return true;
      case State::object:
        for (std::size_t f = 0; f < N; ++f) {
          if (!seen_[f] && !kOptional[f]) return fail_here("missing field `" + std::string(kKeys[f]) + "`");
        }
        out_.push_back(std::move(current_));
        state_ = State::list;
        return true;
      case State::skip:
        if (--depth_ == 0) state_ = State::object;
        return true;
      case State::texts: state_ = texts_after_; return true;
      case State::tuple:
        if (index_ < N) {
          return fail_here("invalid length " + std::to_string(index_) + ", expected " + name_ + " with " +
                           std::to_string(N) + " elements");
        }
        out_.push_back(std::move(current_));
        state_ = State::list;
        return true;
      case State::start:
      case State::field:
      case State::done: break;
    }
    return fail("unexpected end of a value");
  }

  std::string trailing() const { return "trailing characters after the " + std::to_string(N) + " values of " + name_; }

  std::string name_;
  State state_ = State::start;
  std::vector<R> out_;
  R current_{};
  std::array<bool, N> seen_{};
  std::size_t field_ = 0;              // the field whose value comes next (object form)
  std::size_t index_ = 0;              // values read so far (array form)
  std::size_t depth_ = 0;              // open containers inside a skipped value
  std::size_t texts_field_ = 0;        // the list-of-texts field being read
  State texts_after_ = State::object;  // where its end returns to
  std::string error_;
};

}  // namespace record_reader_detail

// Reads a whole list of R; record_name names R in the error texts.
template <Record R>
std::expected<std::vector<R>, std::string> read_record_list(std::string_view text, std::string_view record_name) {
  return record_reader_detail::ListReader<R>(std::string(record_name)).run(text);
}

}  // namespace kb
