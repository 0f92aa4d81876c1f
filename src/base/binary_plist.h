// A strict reader of the binary property-list format ("bplist00"), enough to
// take one string value out of the top-level dictionary: what a bundle's
// Info.plist holds when it is not the XML text form.
//
//   if (looks_binary_plist(bytes)) {
//     auto id = binary_plist_string(bytes, "CFBundleIdentifier");
//     if (id) use(*id);               // else id.error() says why not
//   }
//
// Contract:
//   - Never reads outside `bytes`: every offset, count, size and reference is
//     checked against the file before use, in arithmetic that cannot wrap.
//   - The layout checked: the 8-byte magic "bplist00", the objects, an offset
//     table (one offset per object, each 1, 2, 4 or 8 bytes, big-endian) and a
//     32-byte trailer (offset size, reference size, object count, top object,
//     table offset). Every offset must point into the object area (after the
//     magic, before the table); object references are 1, 2, 4 or 8 bytes and
//     must name an object of the table.
//   - No recursion: only the top object, its keys and the one value asked for
//     are read, each by following a single reference. A reference that leads
//     back to the dictionary itself (a cycle) is just an object of the wrong
//     kind there.
//   - Strings: ASCII (every byte below 0x80) and UTF-16BE (surrogate pairs
//     joined) are answered as UTF-8; a lone surrogate or a high byte in an
//     ASCII string makes the file malformed. The value is returned exactly,
//     nothing trimmed.
//   - Every key of the dictionary must be a string; the asked key must occur
//     at most once (two would make the answer a guess).
//
// Failures (BinaryPlistFault):
//   malformed         not the format, or any check above fails
//   not_a_dictionary  the top object is another kind of object
//   no_such_key       the dictionary has no such key
//   not_a_string      the key's value is another kind of object
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kb {

inline constexpr std::string_view kBinaryPlistMagic = "bplist00";

enum class BinaryPlistFault { malformed, not_a_dictionary, no_such_key, not_a_string };

// Whether the bytes begin with the magic of the binary format.
bool looks_binary_plist(std::string_view bytes);

// The string value of `key` in the top-level dictionary of the binary
// property list `bytes`, as UTF-8.
std::expected<std::string, BinaryPlistFault> binary_plist_string(std::string_view bytes, std::string_view key);

}  // namespace kb
