// BLAKE3 content hashes as text: 64 lowercase hexadecimal characters (or as
// the 32 bytes themselves).
//
// A one-shot hash of a buffer, an incremental hasher for content that comes
// in pieces, and the hash of a whole file. Equal text means equal content
// for every practical purpose (a 256-bit digest). Hashers may be used on
// several threads at once: the library's choice of code for the processor
// is made once, before the first hasher exists.
//
//   std::string h = blake3_hex(block);
//
//   Blake3 hasher;
//   while (read a piece) hasher.update(piece);
//   std::string h = hasher.hex();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kb {

inline constexpr std::size_t kBlake3HexLength = 64;

// The 32 bytes the text spells, for callers that only compare hashes.
using Blake3Digest = std::array<std::uint8_t, kBlake3HexLength / 2>;

std::string blake3_hex(std::string_view bytes);
std::string blake3_hex(const void* data, std::size_t n);
Blake3Digest blake3_digest(const void* data, std::size_t n);

// The incremental hasher. hex() may be asked at any point and does not end
// the hashing: later updates go on from there.
class Blake3 {
 public:
  Blake3();
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;

  void update(const void* data, std::size_t n);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::string hex() const;
  Blake3Digest digest() const;

 private:
  // The reference library's hasher state, kept here so that a hasher needs
  // no allocation (its size is checked where the library is included).
  static constexpr std::size_t kStateSize = 1920;
  alignas(8) unsigned char state_[kStateSize];
};

// The hash of a whole file's content, read in 1 MiB pieces; the errno when
// it cannot be opened or read.
std::expected<std::string, int> blake3_file_hex(const std::string& path);

}  // namespace kb
