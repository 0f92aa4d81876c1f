// GIF through giflib: the first frame drawn on its logical screen
// (background colour where the frame does not reach or is transparent), and
// the size of the logical screen.
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kb::decoders {

namespace {

// Closes the giflib handle, and with it the descriptor it owns, on every return path of the
// decoder; a failed open leaves g null and nothing to close.
struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int err = 0;
    if (g) DGifCloseFile(g, &err);
  }
};

}  // namespace

std::optional<Picture> decode_gif_fd(int fd, Scratch& scratch) {
  // Closing the giflib handle closes its descriptor, so it gets a duplicate and the caller's fd
  // stays open. Both share one file offset, which the reading moves.
  auto dup = sys::dup_fd(fd);
  if (!dup) return std::nullopt;
  int err = 0;
  GifCloser gc{DGifOpenFileHandle(dup->release(), &err)};  // owns the duplicate from here, also on failure
  GifFileType* g = gc.g;
  if (!g) return std::nullopt;
  // Negative sizes become 0, which alloc_pixels refuses, so the casts to unsigned cannot yield
  // huge numbers.
  const auto sw = static_cast<std::uint32_t>(std::max(0, g->SWidth));
  const auto sh = static_cast<std::uint32_t>(std::max(0, g->SHeight));
  Picture p;
  if (!alloc_pixels(p, sw, sh, 3, 3, scratch)) return std::nullopt;
  if (const ColorMapObject* gm = g->SColorMap; gm && g->SBackGroundColor >= 0 && g->SBackGroundColor < gm->ColorCount) {
    const GifColorType bg = gm->Colors[g->SBackGroundColor];
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
      p.pixels[i] = bg.Red;
      p.pixels[i + 1] = bg.Green;
      p.pixels[i + 2] = bg.Blue;
    }
  } else {
    std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{0});  // a kept buffer holds the last picture
  }
  // Palette index to leave undrawn, set by the last graphics control block before the frame; -1
  // matches no index.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
      // The remaining sub-blocks must be read to the end, or the next record type would be taken
      // from the middle of this extension.
      while (ext)
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::nullopt;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = g->Image;
    const ColorMapObject* cm = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cm || d.Width < 0 || d.Height < 0) return std::nullopt;
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width) + 1);
    // Clips to the screen, since a frame's offset and size may reach past it: with Left 90, Width
    // 20 and sw 100, only i = 0 to 9 are drawn. Skipped pixels keep the background.
    auto put_row = [&](int row) {
      const long y = long{d.Top} + row;
      if (y < 0 || y >= static_cast<long>(sh)) return;
      for (int i = 0; i < d.Width; ++i) {
        const long x = long{d.Left} + i;
        const int idx = line[static_cast<std::size_t>(i)];
        if (x < 0 || x >= static_cast<long>(sw) || idx == transparent || idx >= cm->ColorCount) continue;
        std::uint8_t* o = &p.pixels[(static_cast<std::size_t>(y) * sw + static_cast<std::size_t>(x)) * 3];
        o[0] = cm->Colors[idx].Red;
        o[1] = cm->Colors[idx].Green;
        o[2] = cm->Colors[idx].Blue;
      }
    };
    if (d.Width > 0) {
      if (d.Interlace) {
        // An interlaced file stores its rows in four passes: with Height 10 the lines arrive for
        // rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int row = kStart[pass]; row < d.Height; row += kStep[pass]) {
            if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
            put_row(row);
          }
      } else {
        for (int row = 0; row < d.Height; ++row) {
          if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
          put_row(row);
        }
      }
    }
    return p;
  }
}

std::optional<Dims> gif_dims(int fd) {
  const std::string h = sys::read_head(fd, 10).value_or("");
  // Six signature bytes, then width and height as 16-bit little-endian numbers: bytes 0x40 0x01
  // give 320.
  if (h.size() < 10 || (h.compare(0, 6, "GIF87a") != 0 && h.compare(0, 6, "GIF89a") != 0)) return std::nullopt;
  const std::uint32_t w = le16(bytes_of(h) + 6), hh = le16(bytes_of(h) + 8);
  if (w == 0 || hh == 0) return std::nullopt;
  return Dims{w, hh};
}

}  // namespace kb::decoders
