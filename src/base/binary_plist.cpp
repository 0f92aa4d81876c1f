#include "base/binary_plist.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kb {

namespace {

using Fault = BinaryPlistFault;

constexpr std::size_t kTrailerSize = 32;

// Object kinds: the high half of an object's marker byte.
constexpr unsigned kInt = 0x1, kAscii = 0x5, kUtf16 = 0x6, kDict = 0xD;

bool valid_width(unsigned w) { return w == 1 || w == 2 || w == 4 || w == 8; }

// The big-endian unsigned number of w (1 to 8) bytes at p.
std::uint64_t big_endian(const unsigned char* p, unsigned w) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < w; ++i) v = (v << 8) | p[i];
  return v;
}

// The checked layout of one file. Objects lie in [magic end, table).
struct Layout {
  const unsigned char* p = nullptr;
  std::size_t table = 0;  // where the offset table begins: the end of the objects
  unsigned offset_width = 0, ref_width = 0;
  std::uint64_t count = 0, top = 0;

  std::size_t offset_of(std::uint64_t object) const {
    return static_cast<std::size_t>(big_endian(p + table + object * offset_width, offset_width));
  }

  // The object named by the reference at pos; pos + ref_width <= table.
  std::expected<std::uint64_t, Fault> ref_at(std::size_t pos) const {
    const std::uint64_t object = big_endian(p + pos, ref_width);
    if (object >= count) return std::unexpected(Fault::malformed);
    return object;
  }
};

std::expected<Layout, Fault> read_layout(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // The magic, one object byte, one offset byte and the trailer at least.
  if (!looks_binary_plist(bytes) || size < kBinaryPlistMagic.size() + 2 + kTrailerSize)
    return std::unexpected(Fault::malformed);
  Layout l;
  l.p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* t = l.p + size - kTrailerSize;
  l.offset_width = t[6];
  l.ref_width = t[7];
  l.count = big_endian(t + 8, 8);
  l.top = big_endian(t + 16, 8);
  const std::uint64_t table = big_endian(t + 24, 8);
  const std::size_t trailer = size - kTrailerSize;
  if (!valid_width(l.offset_width) || !valid_width(l.ref_width)) return std::unexpected(Fault::malformed);
  if (table <= kBinaryPlistMagic.size() || table >= trailer) return std::unexpected(Fault::malformed);
  l.table = static_cast<std::size_t>(table);
  // The table holds one offset per object and ends before the trailer.
  if (l.count == 0 || l.count > (trailer - l.table) / l.offset_width) return std::unexpected(Fault::malformed);
  if (l.ref_width < 8 && l.count > (std::uint64_t{1} << (8 * l.ref_width))) return std::unexpected(Fault::malformed);
  if (l.top >= l.count) return std::unexpected(Fault::malformed);
  for (std::uint64_t i = 0; i < l.count; ++i) {
    const std::size_t off = l.offset_of(i);
    if (off < kBinaryPlistMagic.size() || off >= l.table) return std::unexpected(Fault::malformed);
  }
  return l;
}

// An object's kind, its element count (strings and dictionaries only) and
// where its content begins.
struct Head {
  unsigned kind = 0;
  std::uint64_t count = 0;
  std::size_t body = 0;
};

std::expected<Head, Fault> read_head(const Layout& l, std::uint64_t object) {
  std::size_t pos = l.offset_of(object);
  const unsigned char marker = l.p[pos++];
  Head h{static_cast<unsigned>(marker >> 4), static_cast<std::uint64_t>(marker & 0xF), 0};
  if (h.kind != kAscii && h.kind != kUtf16 && h.kind != kDict) return h;  // no count read
  if (h.count == 0xF) {
    // A count of 15 or more follows as an integer object of 1, 2, 4 or 8 bytes.
    if (pos >= l.table) return std::unexpected(Fault::malformed);
    const unsigned char int_marker = l.p[pos++];
    if ((int_marker >> 4) != kInt || (int_marker & 0xF) > 3) return std::unexpected(Fault::malformed);
    const unsigned w = 1u << (int_marker & 0xF);
    if (w > l.table - pos) return std::unexpected(Fault::malformed);
    h.count = big_endian(l.p + pos, w);
    pos += w;
  }
  h.body = pos;
  return h;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The UTF-8 text of a string object; not_a_string for any other kind.
std::expected<std::string, Fault> read_string(const Layout& l, std::uint64_t object) {
  const auto h = read_head(l, object);
  if (!h) return std::unexpected(h.error());
  const std::size_t room = l.table - h->body;
  const unsigned char* s = l.p + h->body;
  std::string out;
  if (h->kind == kAscii) {
    if (h->count > room) return std::unexpected(Fault::malformed);
    for (std::size_t i = 0; i < h->count; ++i) {
      if (s[i] >= 0x80) return std::unexpected(Fault::malformed);
      out += static_cast<char>(s[i]);
    }
    return out;
  }
  if (h->kind == kUtf16) {
    if (h->count > room / 2) return std::unexpected(Fault::malformed);
    for (std::size_t i = 0; i < h->count; ++i) {
      std::uint32_t u = static_cast<std::uint32_t>(big_endian(s + 2 * i, 2));
      if (u >= 0xDC00 && u <= 0xDFFF) return std::unexpected(Fault::malformed);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 >= h->count) return std::unexpected(Fault::malformed);
        const auto low = static_cast<std::uint32_t>(big_endian(s + 2 * (i + 1), 2));
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(Fault::malformed);
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      append_utf8(out, u);
    }
    return out;
  }
  return std::unexpected(Fault::not_a_string);
}

}  // namespace

bool looks_binary_plist(std::string_view bytes) { return bytes.starts_with(kBinaryPlistMagic); }

std::expected<std::string, BinaryPlistFault> binary_plist_string(std::string_view bytes, std::string_view key) {
  const auto l = read_layout(bytes);
  if (!l) return std::unexpected(l.error());
  const auto dict = read_head(*l, l->top);
  if (!dict) return std::unexpected(dict.error());
  if (dict->kind != kDict) return std::unexpected(Fault::not_a_dictionary);
  // count key references, then count value references.
  if (dict->count > (l->table - dict->body) / (2 * l->ref_width)) return std::unexpected(Fault::malformed);
  const std::size_t values = dict->body + static_cast<std::size_t>(dict->count) * l->ref_width;
  std::optional<std::uint64_t> found;
  for (std::size_t i = 0; i < dict->count; ++i) {
    const auto key_object = l->ref_at(dict->body + i * l->ref_width);
    if (!key_object) return std::unexpected(key_object.error());
    const auto text = read_string(*l, *key_object);
    // A key of another kind is no dictionary this format allows.
    if (!text) return std::unexpected(Fault::malformed);
    if (*text != key) continue;
    if (found) return std::unexpected(Fault::malformed);
    const auto value = l->ref_at(values + i * l->ref_width);
    if (!value) return std::unexpected(value.error());
    found = *value;
  }
  if (!found) return std::unexpected(Fault::no_such_key);
  return read_string(*l, *found);
}

}  // namespace kb
