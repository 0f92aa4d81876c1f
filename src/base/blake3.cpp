#include "base/blake3.h"

#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/unique_fd.h"

namespace kb {

namespace {

static_assert(sizeof(blake3_hasher) <= 1920, "the hasher state outgrew its room");
static_assert(alignof(blake3_hasher) <= 8, "the hasher state needs a stronger alignment");
static_assert(BLAKE3_OUT_LEN * 2 == kBlake3HexLength);
static_assert(sizeof(Blake3Digest) == BLAKE3_OUT_LEN);

std::string to_hex(const std::uint8_t (&digest)[BLAKE3_OUT_LEN]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kBlake3HexLength, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  return out;
}

// The library picks its code for this processor the first time it hashes,
// and writes that choice to a global without a lock: a first hash on two
// threads at once is a data race. One hash made under std::call_once before
// any other settles it, and every hasher is made after passing through here.
void detect_cpu_features_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    const std::uint8_t byte = 0;
    blake3_hasher_update(&h, &byte, 1);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  });
}

}  // namespace

Blake3::Blake3() {
  detect_cpu_features_once();
  blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_));
}

void Blake3::update(const void* data, std::size_t n) {
  blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data, n);
}

std::string Blake3::hex() const {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), digest, BLAKE3_OUT_LEN);
  return to_hex(digest);
}

Blake3Digest Blake3::digest() const {
  Blake3Digest d;
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), d.data(), d.size());
  return d;
}

Blake3Digest blake3_digest(const void* data, std::size_t n) {
  Blake3 h;
  h.update(data, n);
  return h.digest();
}

std::string blake3_hex(const void* data, std::size_t n) {
  Blake3 h;
  h.update(data, n);
  return h.hex();
}

std::string blake3_hex(std::string_view bytes) { return blake3_hex(bytes.data(), bytes.size()); }

std::expected<std::string, int> blake3_file_hex(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  constexpr std::size_t kPiece = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  Blake3 h;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    h.update(buf.get(), static_cast<std::size_t>(n));
  }
  return h.hex();
}

}  // namespace kb
