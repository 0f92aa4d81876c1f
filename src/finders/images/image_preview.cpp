/*
 * Turns a picture file into a small JPEG data URL, or reads only its dimensions. Both entry points
 * choose a reader from image_format_for: HEIC goes to its own functions, everything else to the
 * shared decoder. The thumbnail path clamps the box, decodes, works out the target size, resizes,
 * converts to RGB and encodes, and reports failure as text.
 */
#include "finders/images/image_preview.h"

#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "finders/images/heic.h"
#include "finders/images/image_io.h"
#include "finders/images/resample.h"

namespace kb {

std::uint32_t thumb_box(std::uint32_t max) { return std::clamp<std::uint32_t>(max, 48, 512); }

// One ratio serves both sides, so the shape is kept. A 4000 x 10 picture in a 160 box has r =
// 0.04, and its height of 0.4 rounds to 0 and is raised to 1.
std::pair<std::uint32_t, std::uint32_t> thumb_size(std::uint32_t w, std::uint32_t h, std::uint32_t box) {
  const double r = std::min(static_cast<double>(box) / w, static_cast<double>(box) / h);
  auto side = [r](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * r)));
  };
  return {side(w), side(h)};
}

std::expected<std::string, std::string> image_thumb_impl(const std::string& path, std::uint32_t max) {
  const std::uint32_t box = thumb_box(max);
  const ImageFormat format = image_format_for(path);
  std::optional<Picture> pic;
  // The preview's size comes from the picture's own size: a JPEG decoded at
  // a reduced scale rounds each side up on its own, which can tip the
  // rounding of the box by a pixel.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> own;
  if (format == ImageFormat::heic) {
    if (auto thumb = heic_thumb(path)) pic = std::move(*thumb);
  } else {
    DecodeOptions opt;
    // Called during decode_image, so own is filled before it is read below. When it stays empty,
    // the decoded size is used.
    opt.jpeg_scale = [box, &own](std::uint32_t w, std::uint32_t h) {
      own = {w, h};
      auto [tw, th] = thumb_size(w, h, box);
      return jpeg_cover_scale(w, h, tw, th);
    };
    pic = decode_image(path, format, opt);
  }
  if (!pic || pic->width == 0 || pic->height == 0) return std::unexpected(std::string(kReadImageError));
  const auto [w, h] = own.value_or(std::pair{pic->width, pic->height});
  auto [tw, th] = thumb_size(w, h, box);
  Picture small = to_rgb(resize_picture(*pic, tw, th));
  // Frees the decoded pixels before the encoder and base64 allocate theirs.
  pic.reset();
  auto jpeg = encode_jpeg(small, kPreviewQuality);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dims_impl(const std::string& path) {
  const ImageFormat format = image_format_for(path);
  if (format == ImageFormat::heic) return heic_dims(path);
  return read_image_dims(path, format);
}

}  // namespace kb
