// WebP through libwebp: a still picture, or the first frame of an animation
// drawn on its canvas, and the size from the features (an animation's canvas).
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace kb::decoders {

namespace {

// Deletes the decoder on every return path; d may be null when WebPAnimDecoderNew fails.
struct AnimDecoder {
  WebPAnimDecoder* d;
  ~AnimDecoder() {
    if (d) WebPAnimDecoderDelete(d);
  }
};

// Expects f to come from the same data with width and height already checked as positive, since
// both are cast to unsigned here.
std::optional<Picture> decode_webp_first_frame(const std::string& data, const WebPBitstreamFeatures& f,
                                               Scratch& scratch) {
  const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  // The animation decoder keeps two RGBA canvases of its own.
  if (std::uint64_t{w} * h * 8 > kMaxDecodeBytes) return std::nullopt;
  WebPAnimDecoderOptions o;
  if (!WebPAnimDecoderOptionsInit(&o)) return std::nullopt;
  o.color_mode = MODE_RGBA;
  o.use_threads = 0;
  // wd only points at data's bytes and the decoder goes on reading them, so data must outlive dec.
  const WebPData wd{bytes_of(data), data.size()};
  AnimDecoder dec{WebPAnimDecoderNew(&wd, &o)};
  WebPAnimInfo info{};
  // The copy loop below counts pixels by w and h, so a canvas of another size would make it read
  // rgba wrongly.
  if (!dec.d || !WebPAnimDecoderGetInfo(dec.d, &info) || info.canvas_width != w || info.canvas_height != h)
    return std::nullopt;
  // The frame buffer belongs to the decoder, so its pixels are copied out before dec goes away.
  std::uint8_t* rgba = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.d, &rgba, &timestamp) || !rgba) return std::nullopt;
  Picture p;
  if (!alloc_pixels(p, w, h, 3, 8, scratch)) return std::nullopt;
  const std::size_t count = std::size_t{w} * h;
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&p.pixels[3 * i], rgba + 4 * i, 3);
  shrink_to(p);
  return p;
}

}  // namespace

std::optional<Picture> decode_webp_fd(int fd, Scratch& scratch) {
  // data is scratch.file itself, not a copy. alloc_pixels is handed the same scratch before the
  // bytes are decoded, so it must leave file alone.
  const std::string* data = &scratch.file;
  if (!sys::read_whole(fd, scratch.file, kMaxFileBytes)) return std::nullopt;
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(bytes_of(*data), data->size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
    return std::nullopt;
  // WebPDecodeRGBInto does not handle animations, so they branch off here.
  if (f.has_animation) return decode_webp_first_frame(*data, f, scratch);
  Picture p;
  if (!alloc_pixels(p, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), 3, 3, scratch))
    return std::nullopt;
  // The stride is exactly three bytes a pixel with no padding: a picture 100 wide has rows of 300
  // bytes.
  if (!WebPDecodeRGBInto(bytes_of(*data), data->size(), p.pixels.data(), p.pixels.size(), f.width * 3))
    return std::nullopt;
  return p;
}

std::optional<Dims> webp_dims(int fd) {
  // The size stands near the start of the file, so 64 KiB are read and no pixels are decoded.
  const std::string h = sys::read_head(fd, 1 << 16).value_or("");
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(bytes_of(h), h.size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0) return std::nullopt;
  return Dims{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)};
}

}  // namespace kb::decoders
