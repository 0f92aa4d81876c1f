// Reading pictures: decoding, header-only sizes and the JPEG encoder of the
// previews.
//
// A decoded picture is 8-bit, grey (1 channel) or RGB (3 channels), rows top
// to bottom without padding. Alpha is dropped (the colour values are kept as
// they are) and 16-bit samples are reduced to 8 bits.
//
// The decoder is chosen by the file name's extension alone, lower-cased
// (jpg/jpeg, png, gif, bmp, tif/tiff, webp; heic/heif go through the system
// image tool, see heic.h): the content is not sniffed, so a PNG named .jpg
// fails. Files are opened non-blocking and must be regular files, so a FIFO
// or a device named like a picture fails at once instead of blocking.
//
// Limits against crafted pictures: a decode whose output buffer (after any
// DCT scaling) would exceed kMaxDecodeBytes fails before it allocates; a JPEG
// or WebP file larger than kMaxFileBytes is not read. All decodes of the
// process share kPixelBudget bytes of pixels in flight and wait for room.
//
//   auto pic = decode_image(path, image_format_for(path));
//   auto wh = read_image_dims(path, ImageFormat::png);
//   auto jpeg = encode_jpeg(pic, 75);   // the bytes, or the encoder's message
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace kb {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 (grey) or 3 (RGB)
  std::vector<std::uint8_t> pixels;
  // This picture's share of the process-wide pixel budget, given back when
  // the last copy goes.
  std::shared_ptr<void> lease;
};

enum class ImageFormat { none, jpeg, png, gif, bmp, tiff, webp, heic };

inline constexpr std::uint64_t kMaxDecodeBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
inline constexpr std::uint64_t kPixelBudget = 1ull << 30;

// The decoder for a path or file name, by the lower-cased extension of its
// last component; none for other extensions, no extension, or an extension
// that is not valid UTF-8.
ImageFormat image_format_for(std::string_view path);

// Opens a picture file for reading: non-blocking, close-on-exec, and
// (no_follow) refusing a symbolic link; then it must be a regular file.
UniqueFd open_image_file(const std::string& path, bool no_follow = false);

// The numerator s of the JPEG scale s/8 (1, 2, 4 or 8) for a picture of
// w x h pixels.
using JpegScale = std::function<int(std::uint32_t w, std::uint32_t h)>;

// The look-alike finder's rule: the smallest s of 1, 2, 4 for which
// ceil(w*s/8) or ceil(h*s/8) reaches 256, else 8 (full size).
int jpeg_finder_scale(std::uint32_t w, std::uint32_t h);

// The smallest s whose output still covers tw x th in both directions.
int jpeg_cover_scale(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th);

struct DecodeOptions {
  bool no_follow = false;
  // JPEG only: decode at this DCT scale; empty means full size. Output that
  // is neither 8-bit grey nor RGB (CMYK, YCCK) and any error at the scaled
  // size fall back to a full-size decode.
  JpegScale jpeg_scale;
};

// Decodes the file with the decoder of format (heic and none fail here). A
// BMP may be uncompressed, bit fields or run-length encoded (RLE8, RLE4); an
// animated WebP gives its first frame on its canvas.
std::optional<Picture> decode_image(const std::string& path, ImageFormat format, const DecodeOptions& opt = {});

// Buffers up to this size stay with an ImageDecoder between pictures.
inline constexpr std::size_t kKeptBufferBytes = 16u << 20;

// Decodes a run of files on one thread as decode_image does, keeping from
// one file to the next the JPEG decoder, the buffer of the file's bytes and
// a pixel buffer given back with recycle (each up to kKeptBufferBytes), so a
// run neither sets up a decoder nor maps and clears fresh memory per file.
// One decoder belongs to one thread at a time.
//
//   ImageDecoder dec;
//   for (...) if (auto pic = dec.decode(path, format)) { use(*pic); dec.recycle(std::move(*pic)); }
class ImageDecoder {
 public:
  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  std::optional<Picture> decode(const std::string& path, ImageFormat format, const DecodeOptions& opt = {});
  // Takes a picture's pixel buffer for the next decode and leaves p empty;
  // the picture's share of the pixel budget goes back with it.
  void recycle(Picture&& p);

  struct Scratch;  // the kept state, in decoders.h

 private:
  std::unique_ptr<Scratch> s_;
};

// Decodes a file as JPEG whatever its name (the converted HEIC photos).
std::optional<Picture> decode_jpeg_file(const std::string& path, const DecodeOptions& opt = {});

// Width and height from the file's header alone (heic and none fail here):
// JPEG by its markers up to the first frame header (a file cut after its
// scan header still answers), PNG's IHDR, GIF's logical screen, BMP's info
// header (whatever its compression), TIFF's first directory, WebP's
// features (an animation's canvas).
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_image_dims(const std::string& path, ImageFormat format);

// The picture as RGB (grey repeated into the three channels).
Picture to_rgb(Picture p);

// JPEG bytes of an 8-bit grey or RGB picture at the quality (1..100), 4:2:0
// chroma; the encoder's own message when it fails.
std::expected<std::string, std::string> encode_jpeg(const Picture& p, int quality);

}  // namespace kb
