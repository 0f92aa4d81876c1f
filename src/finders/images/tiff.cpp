// TIFF through libtiff: the first directory, read as RGBA quietly and with
// its own allocations capped, and its size.
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kb::decoders {

namespace {

// Returning 1 tells libtiff the message is dealt with, so the process-wide handlers are not
// called.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns one libtiff handle. t stays null when the descriptor cannot be duplicated or the open
// fails; dims then answers nullopt, which is why decode_tiff_fd asks it before using t.
struct TiffFile {
  TIFF* t = nullptr;
  explicit TiffFile(int fd, const std::string& name) {
    // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and the caller's
    // fd stays open.
    auto dup = sys::dup_fd(fd);
    if (!dup) return;
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(kMaxDecodeBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_quiet, nullptr);
    // The m in the mode turns memory mapping off. If the open fails, dup still owns the descriptor
    // and closes it.
    t = TIFFFdOpenExt(dup->get(), name.c_str(), "rm", o);
    TIFFOpenOptionsFree(o);
    if (t) (void)dup->release();  // TIFFClose closes it from here
  }
  ~TiffFile() {
    if (t) TIFFClose(t);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dims() const {
    std::uint32_t w = 0, h = 0;
    if (!t || TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) != 1 || w == 0 ||
        h == 0)
      return std::nullopt;
    return std::pair{w, h};
  }
};

}  // namespace

std::optional<Picture> decode_tiff_fd(int fd, const std::string& path, Scratch& scratch) {
  TiffFile tf(fd, path);
  auto wh = tf.dims();
  if (!wh) return std::nullopt;
  Picture p;
  if (!alloc_pixels(p, wh->first, wh->second, 3, 4, scratch)) return std::nullopt;
  auto* raster = reinterpret_cast<std::uint32_t*>(p.pixels.data());
  if (TIFFReadRGBAImageOriented(tf.t, p.width, p.height, raster, ORIENTATION_TOPLEFT, 0) != 1) return std::nullopt;
  const std::size_t count = std::size_t{p.width} * p.height;
  std::uint8_t* px = p.pixels.data();
  // Packs four bytes a pixel down to three in place, which works only front to back: pixel 1 is
  // read from bytes 4 to 7 and written to 3 to 5, short of pixel 2 at byte 8.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, px + 4 * i, 4);
    px[3 * i] = static_cast<std::uint8_t>(TIFFGetR(v));
    px[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
    px[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
  }
  shrink_to(p);
  return p;
}

std::optional<Dims> tiff_dims(int fd, const std::string& path) { return TiffFile(fd, path).dims(); }

}  // namespace kb::decoders
