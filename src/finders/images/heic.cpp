/*
 * Gets a small picture of a HEIC photo, and its pixel size, in two independent ways. The picture
 * comes from an outside converter that writes a temporary JPEG, which is then decoded and deleted;
 * a failure becomes an error with its kind. The size comes from walking the nested boxes of the
 * file: the meta box is loaded into memory, the primary item's number is looked up, and the
 * property list linked to that item leads to its width and height. Box bodies are views into that
 * one buffer, so it must outlive them.
 */
#include "finders/images/heic.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/blake3.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "services/folders.h"
#include "services/process.h"

namespace kb {

std::expected<Picture, HeicError> heic_thumb(const std::string& path, StallGuard* stalls) {
  using Kind = HeicError::Kind;
  if (!tool_can_open(path)) return std::unexpected(HeicError{});
  const std::string folder = temp_folder();
  (void)sys::remove_stale_temps_in(folder, kHeicTempPrefix, "-");
  auto made = sys::make_temp_file(folder, std::string(kHeicTempPrefix) + blake3_hex(utf8_lossy(path)) + "-", ".jpg");
  if (!made) return std::unexpected(HeicError{});
  const std::string tmp = std::move(made->path);
  // The converter writes to the file by name, so only the name is needed; the empty file keeps it
  // taken.
  made->fd.reset();
  const std::string source = path.starts_with("-") ? "./" + path : path;
  constexpr std::string_view kSips = "sips";
  auto r = run_tool(kSips, {"-s", "format", "jpeg", "-Z", "256", source, "--out", tmp}, RunOptions{.stalls = stalls});
  // From here on no branch returns early, so the removal below runs for each outcome.
  std::expected<Picture, HeicError> out = std::unexpected(HeicError{});
  if (!r) {
    const Kind kind = r.error().kind == RunFailure::start      ? Kind::not_started
                      : r.error().kind == RunFailure::deadline ? Kind::no_answer
                                                               : Kind::failed;
    out = std::unexpected(HeicError{kind, check_failure_text(kSips, r.error())});
  } else if (!r->success()) {
    out = std::unexpected(HeicError{Kind::failed, refusal_text(kSips, *r)});
  } else if (auto pic = decode_jpeg_file(tmp, DecodeOptions{.no_follow = true, .jpeg_scale = {}})) {
    out = std::move(*pic);
  } else {
    out = std::unexpected(HeicError{Kind::not_a_picture, unreadable_text(kSips)});
  }
  (void)sys::remove_file(tmp);
  return out;
}

namespace {

// A bounds-checked reader over a byte range.
struct Span {
  const unsigned char* p = nullptr;
  std::size_t n = 0;

  bool u8(std::size_t at, std::uint32_t& v) const {
    if (at + 1 > n) return false;
    v = p[at];
    return true;
  }
  bool u16(std::size_t at, std::uint32_t& v) const {
    if (at + 2 > n) return false;
    v = std::uint32_t{p[at]} << 8 | p[at + 1];
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& v) const {
    if (at + 4 > n) return false;
    v = std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 | std::uint32_t{p[at + 2]} << 8 | p[at + 3];
    return true;
  }
  // Checks nothing: the caller must have made sure that at + len lies within n, as boxes does.
  Span sub(std::size_t at, std::size_t len) const { return Span{p + at, len}; }
};

struct Box {
  char type[5] = {};
  Span body;
};

// The boxes directly inside a span, in order; false on a malformed header.
bool boxes(Span s, std::vector<Box>& out) {
  std::size_t at = 0;
  while (at < s.n) {
    std::uint32_t size32 = 0;
    if (!s.u32(at, size32) || at + 8 > s.n) return false;
    std::uint64_t size = size32;
    std::size_t header = 8;
    // A 32-bit size of 1 means a 64-bit size follows the type, making the header 16 bytes; 0 means
    // the box runs to the end of the span.
    if (size32 == 1) {
      std::uint32_t hi = 0, lo = 0;
      if (!s.u32(at + 8, hi) || !s.u32(at + 12, lo)) return false;
      size = std::uint64_t{hi} << 32 | lo;
      header = 16;
    } else if (size32 == 0) {
      size = s.n - at;
    }
    // A size below the header would make the body length wrap and could stop at from advancing;
    // comparing with what is left avoids overflow in at + size.
    if (size < header || size > s.n - at) return false;
    Box b;
    std::memcpy(b.type, s.p + at + 4, 4);
    b.body = s.sub(at + header, static_cast<std::size_t>(size) - header);
    out.push_back(b);
    at += static_cast<std::size_t>(size);
  }
  return true;
}

const Box* find_box(const std::vector<Box>& v, std::string_view type) {
  for (const Box& b : v)
    if (type == std::string_view(b.type, 4)) return &b;
  return nullptr;
}

constexpr std::uint64_t kMaxMeta = 16u << 20;

// The body of the top-level "meta" box, read from the file.
std::optional<std::vector<unsigned char>> read_meta(int fd) {
  std::uint64_t at = 0;
  // Limits the walk to 1024 top-level boxes, so a file of tiny boxes cannot keep it reading for
  // long.
  for (int guard = 0; guard < 1024; ++guard) {
    unsigned char h[16];
    const std::size_t n = sys::read_at(fd, h, sizeof h, at).value_or(0);
    if (n < 8) return std::nullopt;
    std::uint64_t size = std::uint64_t{h[0]} << 24 | std::uint64_t{h[1]} << 16 | std::uint64_t{h[2]} << 8 | h[3];
    std::uint64_t header = 8;
    if (size == 1) {
      if (n < 16) return std::nullopt;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    }
    if (size != 0 && size < header) return std::nullopt;
    if (std::memcmp(h + 4, "meta", 4) == 0) {
      // The cap is checked before the buffer is allocated, because the size is whatever the file
      // claims.
      if (size == 0 || size - header > kMaxMeta) return std::nullopt;
      std::vector<unsigned char> body(static_cast<std::size_t>(size - header));
      if (sys::read_at(fd, body.data(), body.size(), at + header).value_or(0) != body.size()) return std::nullopt;
      return body;
    }
    if (size == 0) return std::nullopt;
    at += size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_dims(const std::string& path) {
  UniqueFd fd = open_image_file(path);
  if (!fd) return std::nullopt;
  auto meta = read_meta(fd.get());
  if (!meta || meta->size() < 4) return std::nullopt;
  // meta is a full box: version and flags first.
  const Span m{meta->data() + 4, meta->size() - 4};
  std::vector<Box> top;
  if (!boxes(m, top)) return std::nullopt;
  const Box* pitm = find_box(top, "pitm");
  const Box* iprp = find_box(top, "iprp");
  if (!pitm || !iprp) return std::nullopt;
  std::uint32_t version = 0, primary = 0;
  if (!pitm->body.u8(0, version)) return std::nullopt;
  // The item number follows four bytes of version and flags, and is read as 16 bits in version 0,
  // as 32 bits otherwise.
  if (!(version == 0 ? pitm->body.u16(4, primary) : pitm->body.u32(4, primary))) return std::nullopt;

  std::vector<Box> props;
  if (!boxes(iprp->body, props)) return std::nullopt;
  const Box* ipco = find_box(props, "ipco");
  if (!ipco) return std::nullopt;
  std::vector<Box> cells;
  if (!boxes(ipco->body, cells)) return std::nullopt;

  for (const Box& ipma : props) {
    if (std::string_view(ipma.type, 4) != "ipma") continue;
    const Span s = ipma.body;
    std::uint32_t ver = 0, flags = 0, count = 0;
    if (!s.u8(0, ver) || !s.u8(3, flags) || !s.u32(4, count)) return std::nullopt;
    std::size_t at = 8;
    for (std::uint32_t e = 0; e < count; ++e) {
      std::uint32_t item = 0, n = 0;
      if (ver < 1) {
        if (!s.u16(at, item)) return std::nullopt;
        at += 2;
      } else {
        if (!s.u32(at, item)) return std::nullopt;
        at += 4;
      }
      if (!s.u8(at++, n)) return std::nullopt;
      for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t idx = 0;
        // The low flag bit selects two-byte entries. The top bit of an entry is a marker, not part
        // of the index: 0x83 becomes 3, which is cells[2], as indexes count from 1 and 0 means no
        // property.
        if (flags & 1) {
          if (!s.u16(at, idx)) return std::nullopt;
          idx &= 0x7FFF;
          at += 2;
        } else {
          if (!s.u8(at, idx)) return std::nullopt;
          idx &= 0x7F;
          at += 1;
        }
        // Entries of other items are still read through, since their lengths vary and at must
        // reach the next item.
        if (item != primary || idx == 0 || idx > cells.size()) continue;
        const Box& prop = cells[idx - 1];
        if (std::string_view(prop.type, 4) != "ispe") continue;
        std::uint32_t w = 0, h = 0;
        // Width and height come after the property's own version and flags.
        if (!prop.body.u32(4, w) || !prop.body.u32(8, h) || w == 0 || h == 0) return std::nullopt;
        return std::pair{w, h};
      }
    }
  }
  return std::nullopt;
}

}  // namespace kb
