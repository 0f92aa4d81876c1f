// Declaring a record: one list of (type, name) pairs declares the members and
// drives the record's JSON, so the keys can never drift from the fields.
//
//   struct FileEntry {
//     KB_FIELDS(FileEntry,
//               (std::string, path),
//               (std::string, name),
//               (std::uint64_t, size))
//   };
//
// The members are value-initialised (zero, false, empty). Members declared
// outside KB_FIELDS belong to the record's owner and are never written.
// A type with a comma in it needs an alias first (using U64Pair = ...).
// A key that is a C++ keyword gets a trailing underscore on its member
// (signed_); the underscore is not part of the key.
#pragma once

#include <string_view>
#include <tuple>

namespace kb {

template <class Owner, class T>
struct FieldDesc {
  std::string_view key;
  T Owner::*ptr;
};

// The JSON key of a member name: the name without one trailing underscore.
constexpr std::string_view field_key(std::string_view member) {
  if (!member.empty() && member.back() == '_') member.remove_suffix(1);
  return member;
}

template <class T>
concept Record = requires {
  T::kb_fields();
};

}  // namespace kb

#define KB_PARENS ()
#define KB_EXPAND(...) KB_EXPAND3(KB_EXPAND3(KB_EXPAND3(KB_EXPAND3(__VA_ARGS__))))
#define KB_EXPAND3(...) KB_EXPAND2(KB_EXPAND2(KB_EXPAND2(KB_EXPAND2(__VA_ARGS__))))
#define KB_EXPAND2(...) KB_EXPAND1(KB_EXPAND1(KB_EXPAND1(KB_EXPAND1(__VA_ARGS__))))
#define KB_EXPAND1(...) __VA_ARGS__

#define KB_FOR_EACH(macro, ...) __VA_OPT__(KB_EXPAND(KB_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define KB_FOR_EACH_HELPER(macro, a1, ...) macro(a1) __VA_OPT__(KB_FOR_EACH_AGAIN KB_PARENS(macro, __VA_ARGS__))
#define KB_FOR_EACH_AGAIN() KB_FOR_EACH_HELPER

#define KB_FIELD_MEMBER(pair) KB_FIELD_MEMBER_I pair
#define KB_FIELD_MEMBER_I(type, name) type name{};
#define KB_FIELD_DESC(pair) KB_FIELD_DESC_I pair
#define KB_FIELD_DESC_I(type, name) ::kb::FieldDesc<kb_self, type>{::kb::field_key(#name), &kb_self::name},

#define KB_FIELDS(Self, ...)                                                                        \
  KB_FOR_EACH(KB_FIELD_MEMBER, __VA_ARGS__)                                                         \
  using kb_self = Self;                                                                             \
  static constexpr auto kb_fields() { return std::tuple{KB_FOR_EACH(KB_FIELD_DESC, __VA_ARGS__)}; } \
  bool operator==(const Self&) const = default;
