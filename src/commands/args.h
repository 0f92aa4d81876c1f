// Reading a command's arguments from its JSON object.
//
// Each argument is looked up by its exact key and taken out of the object
// (moved, never copied). A value of the wrong kind gives a reason in one
// wording: "invalid type: string \"yes\", expected a boolean" or
// "invalid value: integer -1, expected u64".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kb {

// The six argument types of the command table.
enum class ArgType { text, boolean, u64, opt_u32, list_text, list_u32 };

std::string_view arg_type_name(ArgType t);

// A required argument of C++ type T (std::string, bool, std::uint64_t,
// std::vector<std::string>, std::vector<std::uint32_t>).
template <class T>
struct Arg {
  std::string_view key;
};

// An optional unsigned 32-bit argument: missing or null gives dflt.
struct OptU32 {
  std::string_view key;
  std::uint32_t dflt;
};

// The row of one argument, as the command table lists it.
struct ArgSpec {
  std::string_view key;
  ArgType type;
  std::optional<std::uint32_t> dflt;
  bool operator==(const ArgSpec&) const = default;
};

template <class T>
constexpr ArgType arg_type_of();
template <>
constexpr ArgType arg_type_of<std::string>() {
  return ArgType::text;
}
template <>
constexpr ArgType arg_type_of<bool>() {
  return ArgType::boolean;
}
template <>
constexpr ArgType arg_type_of<std::uint64_t>() {
  return ArgType::u64;
}
template <>
constexpr ArgType arg_type_of<std::vector<std::string>>() {
  return ArgType::list_text;
}
template <>
constexpr ArgType arg_type_of<std::vector<std::uint32_t>>() {
  return ArgType::list_u32;
}

template <class T>
ArgSpec arg_spec(const Arg<T>& a) {
  return {a.key, arg_type_of<T>(), std::nullopt};
}
inline ArgSpec arg_spec(const OptU32& a) { return {a.key, ArgType::opt_u32, a.dflt}; }

// The reason texts, also used by tests.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);

// Converters: take the value out of j, or give the mismatch reason.
std::expected<std::string, std::string> take_text(nlohmann::json& j);
std::expected<bool, std::string> take_bool(const nlohmann::json& j);
std::expected<std::uint64_t, std::string> take_u64(const nlohmann::json& j);
std::expected<std::uint32_t, std::string> take_u32(const nlohmann::json& j);
std::expected<std::vector<std::string>, std::string> take_list_text(nlohmann::json& j);
std::expected<std::vector<std::uint32_t>, std::string> take_list_u32(const nlohmann::json& j);

// Reads one argument out of the call's argument object; the error is the
// whole invalid-args message.
template <class T>
std::expected<T, std::string> read_arg(nlohmann::json& args, std::string_view command, const Arg<T>& a);
std::expected<std::uint32_t, std::string> read_arg(nlohmann::json& args, std::string_view command, const OptU32& a);

}  // namespace kb
