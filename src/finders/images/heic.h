// HEIC and HEIF photos, which our decoders cannot read.
//
// heic_thumb converts the photo with the system image tool into a small
// JPEG and decodes that:
//   sips -s format jpeg -Z 256 <source> --out <temporary>
// The temporary file is created beforehand, exclusively and with mode 0600,
// in the system temporary folder as
// "kbx_img_<BLAKE3 of the path>-<pid>-XXXXXX.jpg" (XXXXXX random, so two
// conversions of one photo never share a file), and removed in every case;
// the files of conversions that were killed half way (their process gone)
// are removed before the next one starts. A source beginning with "-" is
// passed as "./…" so that it cannot be read as an option. It fails, with
// why, when sips cannot be started, does not answer in time (or, with a
// guard, which the conversions of one scan share, hung before), fails, or
// writes something that is not a JPEG.
//
// heic_dims reads the photo's own size from its container: the "ispe"
// property of the primary item (meta: pitm, iprp/ipco, ipma), every box
// bounds-checked. No program is run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "finders/images/image_io.h"

namespace kb {

class StallGuard;

// Why a photo gave no picture: what kind of failure, and the process
// runner's text for it ("`sips` could not be started."; empty for a path no
// tool may be given, or no temporary file).
struct HeicError {
  enum class Kind { unreadable, not_started, no_answer, failed, not_a_picture };
  Kind kind = Kind::unreadable;
  std::string text;
};

std::expected<Picture, HeicError> heic_thumb(const std::string& path, StallGuard* stalls = nullptr);

std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_dims(const std::string& path);

// The prefix of heic_thumb's temporary names, "kbx_img_".
inline constexpr std::string_view kHeicTempPrefix = "kbx_img_";

}  // namespace kb
