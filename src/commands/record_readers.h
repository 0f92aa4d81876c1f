// Reading back the two journal files the back end writes itself: the undo
// journal (a list of RemovalEntry) and the freed-space history (a list of
// CleanupEvent).
//
// The readers are strict about types and required keys and lenient about key
// order and extra keys:
//   - the text is one JSON array (RFC 8259; white space is only space, tab,
//     line feed and carriage return; no byte-order mark), with nothing but
//     white space after it;
//   - each element is an object holding every field once, in any order
//     (unknown keys are skipped with their values), or an array of exactly
//     the fields' values in declared order;
//   - an unsigned field is a plain non-negative integer that fits in 64 bits,
//     a text field a JSON string.
// They return the whole list or one error, never a part of the list.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.h"

namespace kb {

std::expected<std::vector<CleanupEvent>, std::string> read_cleanup_events(std::string_view text);

std::expected<std::vector<RemovalEntry>, std::string> read_removal_entries(std::string_view text);

}  // namespace kb
