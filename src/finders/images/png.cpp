// PNG through libpng's simplified API on a stream over our descriptor, and
// the size from IHDR.
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kb::decoders {

std::optional<Picture> decode_png_fd(int fd, Scratch& scratch) {
  // The stream takes over a duplicate, so the fclose below leaves the caller's descriptor open.
  auto dup = sys::dup_fd(fd);
  if (!dup) return std::nullopt;
  auto stream = sys::fd_stream(std::move(*dup), "rb");
  if (!stream) return std::nullopt;
  FILE* f = *stream;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::optional<Picture> out;
  if (png_image_begin_read_from_stdio(&img, f)) {
    const bool color = img.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = img.format & PNG_FORMAT_FLAG_ALPHA;
    // Replaces the file's own layout with a plain 8-bit one before the read finishes, so libpng
    // converts palette and 16-bit samples. Alpha is kept here and dropped below.
    img.format = color ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    const std::uint32_t channels = color ? 3 : 1;
    Picture p;
    // The sample count includes alpha: an RGBA read needs four bytes per pixel for a three-channel
    // picture.
    if (alloc_pixels(p, img.width, img.height, channels, PNG_IMAGE_SAMPLE_CHANNELS(img.format), scratch) &&
        png_image_finish_read(&img, nullptr, p.pixels.data(), 0, nullptr)) {
      if (alpha) {
        // Drop the alpha sample of each pixel, in place.
        const std::size_t count = std::size_t{p.width} * p.height;
        const std::size_t in = channels + 1;
        std::uint8_t* px = p.pixels.data();
        // Going forward is required, since source and target overlap. In RGBA, pixel 2 moves from
        // bytes 8-10 to 6-8, and byte 8 has been copied before it is overwritten.
        for (std::size_t i = 0; i < count; ++i)
          for (std::size_t c = 0; c < channels; ++c) px[i * channels + c] = px[i * in + c];
      }
      shrink_to(p);
      out = std::move(p);
    }
  }
  // Reached after a failed read or allocation too, so libpng's state is released on each of these
  // paths.
  png_image_free(&img);
  std::fclose(f);
  return out;
}

std::optional<Dims> png_dims(int fd) {
  const std::string h = sys::read_head(fd, 24).value_or("");
  static constexpr unsigned char kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Bytes 0-7 are the signature, 8-11 the chunk length, 12-15 its type, then width and height.
  if (h.size() < 24 || std::memcmp(h.data(), kSig, 8) != 0 || h.compare(12, 4, "IHDR") != 0) return std::nullopt;
  const std::uint32_t w = be32(bytes_of(h) + 16), hh = be32(bytes_of(h) + 20);
  if (w == 0 || hh == 0 || w > 0x7FFFFFFF || hh > 0x7FFFFFFF) return std::nullopt;
  return Dims{w, hh};
}

}  // namespace kb::decoders
