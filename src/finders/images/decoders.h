// Inside the picture reader: what the decoder of each format (jpeg.cpp,
// png.cpp, gif.cpp, bmp.cpp, tiff.cpp, webp.cpp) shares with the others and
// with image_io.cpp, which opens the file and picks the decoder. Nothing
// outside these files includes it; everything else goes through image_io.h.
//
// Shared: the kept state of an ImageDecoder, pixel buffers under the
// process-wide pixel budget, and the
// byte-order readers. Each format offers a decoder and a header-only size
// reader on a descriptor from open_image_file; both fail with none, never
// block, and leave the descriptor open.
//
//   Picture p;
//   if (!alloc_pixels(p, w, h, 3, 4, scratch)) return std::nullopt;  // RGBA work, RGB out
//   ... write every pixel ...
//   shrink_to(p);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "finders/images/image_io.h"

namespace kb {

// What a decode may take over from the one before it on the same thread: the
// JPEG decoder, the buffer of the file's bytes and a pixel buffer given back.
struct ImageDecoder::Scratch {
  void* tj = nullptr;  // the TurboJPEG decompressor (a tjhandle), made for the first JPEG
  std::string file;
  std::vector<std::uint8_t> spare;
  ~Scratch();            // in jpeg.cpp, beside the decompressor
  void* decompressor();  // the TurboJPEG decompressor, made on first use; null when that fails
};

namespace decoders {

using Scratch = ImageDecoder::Scratch;
using Dims = std::pair<std::uint32_t, std::uint32_t>;

// A buffer of w * h * bpp bytes under the budget, or none when it would pass
// the per-decode cap (checked before anything is allocated). The scratch's
// spare buffer is taken when there is one and is not cleared (only bytes past
// its old size are zero): every decoder writes each pixel it gives, and the
// GIF decoder paints the whole screen before it draws.
bool alloc_pixels(Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t working_bpp,
                  Scratch& scratch);

inline void shrink_to(Picture& p) { p.pixels.resize(std::size_t{p.width} * p.height * p.channels); }

inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The decoders and size readers of each format, as image_io.h describes them.
std::optional<Picture> decode_jpeg_fd(int fd, const DecodeOptions& opt, Scratch& scratch);
std::optional<Dims> jpeg_dims(int fd);
std::optional<Picture> decode_png_fd(int fd, Scratch& scratch);
std::optional<Dims> png_dims(int fd);
std::optional<Picture> decode_gif_fd(int fd, Scratch& scratch);
std::optional<Dims> gif_dims(int fd);
std::optional<Picture> decode_bmp_fd(int fd, Scratch& scratch);
std::optional<Dims> bmp_dims(int fd);
// libtiff takes the path as the file's name in its messages.
std::optional<Picture> decode_tiff_fd(int fd, const std::string& path, Scratch& scratch);
std::optional<Dims> tiff_dims(int fd, const std::string& path);
std::optional<Picture> decode_webp_fd(int fd, Scratch& scratch);
std::optional<Dims> webp_dims(int fd);

}  // namespace decoders

}  // namespace kb
