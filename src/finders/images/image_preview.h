// Previews and sizes of pictures for the page.
//
//   image_thumb_impl(path, 160)  "data:image/jpeg;base64,…" of a JPEG that fits
//                                a 160 x 160 box, or "Could not read image",
//                                or the JPEG encoder's own message
//   image_dims_impl(path)        [width, height] from the header; nothing when
//                                it cannot be read (the command answers
//                                "Could not read image size")
//
// The box is clamped to 48..512 and the picture scaled to round(W·r) x
// round(H·r) (each at least 1) with r = min(b/W, b/H): small pictures are
// enlarged. HEIC and HEIF photos go through heic_thumb for previews (so a
// preview of one is made from its 256-pixel conversion) and heic_dims for
// sizes. A JPEG is decoded at the smallest DCT scale that still covers the
// preview's size; the preview itself is the same.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kb {

inline constexpr std::string_view kReadImageError = "Could not read image";
inline constexpr std::string_view kReadImageSizeError = "Could not read image size";
inline constexpr int kPreviewQuality = 75;

// max clamped to 48..512.
std::uint32_t thumb_box(std::uint32_t max);

// The preview size of a w x h picture in a box x box square.
std::pair<std::uint32_t, std::uint32_t> thumb_size(std::uint32_t w, std::uint32_t h, std::uint32_t box);

std::expected<std::string, std::string> image_thumb_impl(const std::string& path, std::uint32_t max);

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dims_impl(const std::string& path);

}  // namespace kb
