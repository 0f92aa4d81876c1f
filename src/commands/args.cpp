/*
 * Turns the values of a call's JSON argument object into C++ types, or into an error text naming
 * the key, the command and the mismatch. read_arg finds the key, hands its value to the converter
 * for the wanted type and wraps a converter's reason in the full message. The converters build
 * their reasons through describe, and both integer widths share one range check. Strings are moved
 * out of the object, so a text argument should be read only once.
 */
#include "commands/args.h"

#include "base/json_writer.h"
#include "base/utf8.h"

namespace kb {

using nlohmann::json;

std::string_view arg_type_name(ArgType t) {
  switch (t) {
    case ArgType::text: return "text";
    case ArgType::boolean: return "boolean";
    case ArgType::u64: return "unsigned 64-bit";
    case ArgType::opt_u32: return "optional unsigned 32-bit";
    case ArgType::list_text: return "list of text";
    case ArgType::list_u32: return "list of unsigned 32-bit";
  }
  // Reached only by a value outside the enumerators, since the switch covers all six.
  return "?";
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += reason;
  return m;
}

// For key "path" of command "scan" this gives "command scan missing required key path", which
// read_arg passes on as the reason in invalid_args_message.
std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string m = "command ";
  m += command;
  m += " missing required key ";
  m += key;
  return m;
}

namespace {

// How a found value is named in a reason. A long string is cut: the reason
// names the value, it does not repeat it.
std::string describe(const json& j) {
  switch (j.type()) {
    case json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      constexpr std::size_t kMax = 100;
      // The cut counts bytes and may split a multi-byte character, so the piece goes through
      // utf8_lossy before it is quoted as JSON. A string of 100 bytes is shown whole; one of 101
      // loses its last byte and ends in the ellipsis.
      std::string shown = s.size() > kMax ? utf8_lossy(s.substr(0, kMax)) + "…" : s;
      return "string " + to_json(shown);
    }
    case json::value_t::number_integer: return "integer " + std::to_string(j.get<std::int64_t>());
    case json::value_t::number_unsigned: return "integer " + std::to_string(j.get<std::uint64_t>());
    case json::value_t::number_float: return "floating point " + j.dump();
    case json::value_t::boolean: return j.get<bool>() ? "boolean true" : "boolean false";
    case json::value_t::null: return "null";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& j, std::string_view expected) {
  return "invalid type: " + describe(j) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& j, std::string_view expected) {
  return "invalid value: " + describe(j) + ", expected " + std::string(expected);
}

// Accepts whole numbers within U's range. For a 32-bit U, 4294967295 passes, 4294967296 and -1
// give "invalid value", and 3.0 gives "invalid type", because a float is refused even when it is
// whole.
template <class U>
std::expected<U, std::string> take_unsigned(const json& j, std::string_view expected) {
  // Has to come before the is_number_integer test, which is true for unsigned numbers too: read as
  // a signed 64-bit value, 9223372036854775808 would turn negative and be refused.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<U>::max()) return std::unexpected(invalid_value(j, expected));
    return static_cast<U>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    // Tested before the cast below, which would turn -1 into 18446744073709551615 and let it pass
    // as a u64.
    if (v < 0) return std::unexpected(invalid_value(j, expected));
    if (static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
      return std::unexpected(invalid_value(j, expected));
    return static_cast<U>(v);
  }
  return std::unexpected(invalid_type(j, expected));
}

}  // namespace

std::expected<std::string, std::string> take_text(json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  return std::move(j.get_ref<std::string&>());
}

std::expected<bool, std::string> take_bool(const json& j) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  return j.get<bool>();
}

std::expected<std::uint64_t, std::string> take_u64(const json& j) { return take_unsigned<std::uint64_t>(j, "u64"); }

std::expected<std::uint32_t, std::string> take_u32(const json& j) { return take_unsigned<std::uint32_t>(j, "u32"); }

// Stops at the first element that is not a string. The elements before it have been moved out of j
// by then, so a failure leaves the array partly consumed. An empty array gives an empty list.
std::expected<std::vector<std::string>, std::string> take_list_text(json& j) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (auto& e : j) {
    auto v = take_text(e);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// One bad element refuses the whole list: [1, -2, 3] fails with the reason for -2, which does not
// tell its position.
std::expected<std::vector<std::uint32_t>, std::string> take_list_u32(const json& j) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<std::uint32_t> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto v = take_u32(e);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(*v);
  }
  return out;
}

namespace {
// The result points into args, so a converter can move the value out in place. Null means that the
// key is absent or that args is not an object; callers treat both alike.
json* find_key(json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

// A required key that holds null is not missing: it reaches the converter and fails there, for
// example with "invalid type: null, expected a string".
template <class T>
std::expected<T, std::string> read_arg(json& args, std::string_view command, const Arg<T>& a) {
  json* v = find_key(args, a.key);
  if (!v) {
    return std::unexpected(invalid_args_message(a.key, command, missing_key_reason(command, a.key)));
  }
  std::expected<T, std::string> r;
  if constexpr (std::is_same_v<T, std::string>)
    r = take_text(*v);
  else if constexpr (std::is_same_v<T, bool>)
    r = take_bool(*v);
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    r = take_u64(*v);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    r = take_list_text(*v);
  else
    r = take_list_u32(*v);
  if (!r) return std::unexpected(invalid_args_message(a.key, command, r.error()));
  return r;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. A new T needs a line here, a matching branch in read_arg and an arg_type_of
// specialization.
template std::expected<std::string, std::string> read_arg(json&, std::string_view, const Arg<std::string>&);
template std::expected<bool, std::string> read_arg(json&, std::string_view, const Arg<bool>&);
template std::expected<std::uint64_t, std::string> read_arg(json&, std::string_view, const Arg<std::uint64_t>&);
template std::expected<std::vector<std::string>, std::string> read_arg(json&, std::string_view,
                                                                       const Arg<std::vector<std::string>>&);
template std::expected<std::vector<std::uint32_t>, std::string> read_arg(json&, std::string_view,
                                                                         const Arg<std::vector<std::uint32_t>>&);

std::expected<std::uint32_t, std::string> read_arg(json& args, std::string_view command, const OptU32& a) {
  json* v = find_key(args, a.key);
  if (!v || v->is_null()) return a.dflt;
  // Only absence and null fall back to dflt; a present value of the wrong kind or range, such as
  // -1, is an error.
  auto r = take_u32(*v);
  if (!r) return std::unexpected(invalid_args_message(a.key, command, r.error()));
  return r;
}

}  // namespace kb
