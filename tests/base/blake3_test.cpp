#include "base/blake3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fixtures.h"

namespace kb {
namespace {

// Byte i is i mod 251, so that no two blocks of a long input are alike.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// What b3sum says about the file: its first line, the digest alone.
std::string b3sum(const std::string& path) {
  std::string cmd = test::sh_quote(KB_B3SUM) + " --no-names " + test::sh_quote(path);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "b3sum did not start";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3, OneShotStreamingAndFileHashesEqualB3sum) {
  test::TempDir dir{"blake3"};
  // Chunk (1024) and block (16384) edges, and more than one MiB.
  const std::size_t lengths[] = {0, 1, 1023, 1024, 1025, 16383, 16384, 16385, (1u << 20) + 1};
  // Odd piece sizes, so that pieces straddle every edge.
  const std::size_t pieces[] = {1, 7, 63, 64, 65, 1000, 1031, 4099, 16411};
  for (std::size_t n : lengths) {
    const std::string data = pattern(n);
    const auto path = test::write_file(dir.path() / ("in-" + std::to_string(n)), data).string();
    const std::string want = b3sum(path);
    ASSERT_EQ(want.size(), kBlake3HexLength) << "b3sum on " << n << " bytes: " << want;

    EXPECT_EQ(blake3_hex(data), want) << n;

    Blake3 h;
    for (std::size_t off = 0, k = 0; off < n; ++k) {
      std::size_t take = std::min(pieces[k % std::size(pieces)], n - off);
      h.update(data.data() + off, take);
      off += take;
    }
    EXPECT_EQ(h.hex(), want) << n;
    // The digest is the bytes the text spells.
    std::string spelled;
    for (std::uint8_t b : h.digest()) {
      spelled += "0123456789abcdef"[b >> 4];
      spelled += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(spelled, want) << n;
    EXPECT_EQ(blake3_digest(data.data(), n), h.digest()) << n;

    auto file = blake3_file_hex(path);
    ASSERT_TRUE(file.has_value()) << n;
    EXPECT_EQ(*file, want) << n;
  }
}

TEST(Blake3, HexIsLowercaseAndTheHasherGoesOnAfterHex) {
  Blake3 h;
  h.update("ab");
  const std::string early = h.hex();
  EXPECT_EQ(early, blake3_hex("ab"));
  EXPECT_EQ(early.find_first_not_of("0123456789abcdef"), std::string::npos);
  h.update("c");
  EXPECT_EQ(h.hex(), blake3_hex("abc"));
}

TEST(Blake3, FileThatCannotBeOpenedGivesItsErrno) {
  test::TempDir dir{"blake3"};
  auto r = blake3_file_hex((dir.path() / "missing").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ENOENT);
}

}  // namespace
}  // namespace kb
