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
//   - an unsigned field is a plain non-negative integer that fits in 64 bits,
//     a text field a JSON string.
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
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/record.h"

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

// Reads a list of records R from JSON text, driven by the record's field
// descriptors: every field is either a text (std::string) or an unsigned
// 64-bit number (std::uint64_t).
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
  }(std::make_index_sequence<N>{});

  template <class T>
  static constexpr bool kStorable = std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>;
  static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (kStorable<std::remove_cvref_t<decltype(R{}.*(std::get<I>(kFields).ptr))>> && ...);
  }(std::make_index_sequence<N>{}), "stored records hold only texts and unsigned 64-bit numbers");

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
      return std::unexpected(std::move(error_));
    }
    return std::move(out_);
  }

  // --- SAX events -------------------------------------------------------
  bool null() { return scalar({Scalar::Kind::null}); }
  bool boolean(bool b) { return scalar({Scalar::Kind::boolean, b}); }
  bool number_integer(json::number_integer_t v) { return scalar({Scalar::Kind::negative, false, v}); }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar({Scalar::Kind::unsigned_, false, 0, v});
  }
  bool number_float(json::number_float_t, const json::string_t& s) {
    return scalar({Scalar::Kind::floating, false, 0, 0, nullptr, &s});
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
    done,    // after the list
  };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fail_here(const std::string& message) {
    return fail("element " + std::to_string(out_.size()) + ": " + message);
  }

  // The name of the type a field expects.
  static std::string_view field_type(std::size_t f) {
    std::string_view t;
    with_field(f, [&](const auto& fd) {
      using T = std::remove_cvref_t<decltype(R{}.*(fd.ptr))>;
      t = std::is_same_v<T, std::uint64_t> ? "u64" : "a string";
    });
    return t;
  }

  template <class F>
  static void with_field(std::size_t f, F&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((f == I ? (fn(std::get<I>(kFields)), true) : false) || ...);
    }(std::make_index_sequence<N>{});
  }

  bool assign(std::size_t f, const Scalar& v) {
    bool ok = true;
    with_field(f, [&](const auto& fd) {
      auto& slot = current_.*(fd.ptr);
      using T = std::remove_cvref_t<decltype(slot)>;
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (v.kind == Scalar::Kind::unsigned_) {
          slot = v.u;
        } else if (v.kind == Scalar::Kind::negative ||
                   (v.kind == Scalar::Kind::floating && v.raw->find_first_of(".eE") == std::string::npos)) {
          ok = fail_here("invalid value: " + describe(v) + ", expected u64 for `" +
                         std::string(kKeys[f]) + "`");
        } else {
          ok = fail_here("invalid type: " + describe(v) + ", expected u64 for `" +
                         std::string(kKeys[f]) + "`");
        }
      } else {
        if (v.kind == Scalar::Kind::text) {
          slot = std::move(*v.s);
        } else {
          ok = fail_here("invalid type: " + describe(v) + ", expected a string for `" +
                         std::string(kKeys[f]) + "`");
        }
      }
    });
    return ok;
  }

  void begin_record() {
    current_ = R{};
    seen_.fill(false);
  }

  bool scalar(const Scalar& v) {
    switch (state_) {
      case State::start:
        return fail("invalid type: " + describe(v) + ", expected a sequence of " + name_);
      case State::list:
        return fail_here("invalid type: " + describe(v) + ", expected " + name_);
      case State::field:
        state_ = State::object;
        return assign(field_, v);
      case State::skip:
        if (depth_ == 0) state_ = State::object;
        return true;
      case State::tuple:
        if (index_ >= N) return fail_here(trailing());
        return assign(index_++, v);
      case State::object:
      case State::done:
        break;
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
        return fail_here(std::string("invalid type: ") + kind + ", expected " +
                         std::string(field_type(field_)) + " for `" + std::string(kKeys[field_]) + "`");
      case State::skip:
        ++depth_;
        return true;
      case State::tuple:
        if (index_ >= N) return fail_here(trailing());
        return fail_here(std::string("invalid type: ") + kind + ", expected " +
                         std::string(field_type(index_)) + " for `" + std::string(kKeys[index_]) + "`");
      case State::object:
      case State::done:
        break;
    }
    return fail("unexpected value");
  }

  bool close() {
    switch (state_) {
      case State::list:
        state_ = State::done;
        return true;
      case State::object:
        for (std::size_t f = 0; f < N; ++f) {
          if (!seen_[f]) return fail_here("missing field `" + std::string(kKeys[f]) + "`");
        }
        out_.push_back(std::move(current_));
        state_ = State::list;
        return true;
      case State::skip:
        if (--depth_ == 0) state_ = State::object;
        return true;
      case State::tuple:
        if (index_ < N) {
          return fail_here("invalid length " + std::to_string(index_) + ", expected " + name_ +
                           " with " + std::to_string(N) + " elements");
        }
        out_.push_back(std::move(current_));
        state_ = State::list;
        return true;
      case State::start:
      case State::field:
      case State::done:
        break;
    }
    return fail("unexpected end of a value");
  }

  std::string trailing() const {
    return "trailing characters after the " + std::to_string(N) + " values of " + name_;
  }

  std::string name_;
  State state_ = State::start;
  std::vector<R> out_;
  R current_{};
  std::array<bool, N> seen_{};
  std::size_t field_ = 0;  // the field whose value comes next (object form)
  std::size_t index_ = 0;  // values read so far (array form)
  std::size_t depth_ = 0;  // open containers inside a skipped value
  std::string error_;
};

}  // namespace record_reader_detail

// Reads a whole list of R; record_name names R in the error texts.
template <Record R>
std::expected<std::vector<R>, std::string> read_record_list(std::string_view text,
                                                            std::string_view record_name) {
  return record_reader_detail::ListReader<R>(std::string(record_name)).run(text);
}

}  // namespace kb
