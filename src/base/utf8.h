// UTF-8 validation and lossy decoding.
//
// Every text that leaves the back end (JSON answers, tool output, file names)
// must be valid UTF-8. Bytes that are not are replaced with U+FFFD, one
// replacement per maximal invalid subpart, the way the Unicode standard
// recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kb {

// Length of the well-formed UTF-8 sequence that starts at p[0] (1 to 4), or,
// when the bytes there are ill-formed, minus the length of the maximal
// invalid subpart (-1 to -3). n must be at least 1.
int utf8_sequence(const unsigned char* p, std::size_t n);

// True when the whole text is well-formed UTF-8.
bool utf8_valid(std::string_view s);

// The text with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Number of characters (code points) of a valid UTF-8 text.
std::size_t utf8_length(std::string_view s);

}  // namespace kb
