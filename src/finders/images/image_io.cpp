#include "finders/images/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "base/text.h"

namespace kb {

namespace {

// ---------------------------------------------------------------------------
// The pixel budget: bytes of pixel buffers alive at once, process-wide.

class PixelBudget {
 public:
  void acquire(std::uint64_t n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return used_ + n <= kPixelBudget; });
    used_ += n;
  }
  void release(std::uint64_t n) {
    {
      std::lock_guard l(m_);
      used_ -= n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t used_ = 0;
};

PixelBudget& budget() {
  static PixelBudget b;
  return b;
}

}  // namespace

// What a decode may take over from the one before it on the same thread: the
// JPEG decoder, the buffer of the file's bytes and a pixel buffer given back.
struct ImageDecoder::Scratch {
  tjhandle tj = nullptr;  // made for the first JPEG
  std::string file;
  std::vector<std::uint8_t> spare;
  ~Scratch() {
    if (tj) tjDestroy(tj);
  }
  tjhandle decompressor() {
    if (!tj) tj = tjInitDecompress();
    return tj;
  }
};

namespace {

using Scratch = ImageDecoder::Scratch;

// A buffer of w * h * bpp bytes under the budget, or none when it would pass
// the per-decode cap (checked before anything is allocated). The scratch's
// spare buffer is taken when there is one and is not cleared (only bytes past
// its old size are zero): every decoder writes each pixel it gives, and the
// GIF decoder paints the whole screen before it draws.
bool alloc_pixels(Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t working_bpp,
                  Scratch& scratch) {
  if (w == 0 || h == 0) return false;
  const std::uint64_t bytes = std::uint64_t{w} * h * std::max(channels, working_bpp);
  if (bytes > kMaxDecodeBytes) return false;
  budget().acquire(bytes);
  p.lease = std::shared_ptr<void>(static_cast<void*>(nullptr), [bytes](void*) { budget().release(bytes); });
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.pixels = std::move(scratch.spare);
  scratch.spare = {};
  if (p.pixels.capacity() < bytes) p.pixels.clear();  // growing then copies nothing over
  p.pixels.resize(static_cast<std::size_t>(bytes));
  return true;
}

void shrink_to(Picture& p) { p.pixels.resize(std::size_t{p.width} * p.height * p.channels); }

// The whole file into data, at most limit bytes (more fails). The bytes are
// read straight into the buffer, without clearing it first.
bool read_all(int fd, std::uint64_t limit, std::string& data) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > limit) return false;
  bool ok = true;
  data.clear();  // a buffer that has to grow then copies nothing over
  data.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [&](char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd, buf + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  return ok;
}

// Up to n bytes from the start of the file.
std::string read_head(int fd, std::size_t n) {
  std::string data(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, data.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  data.resize(got);
  return data;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---------------------------------------------------------------------------
// JPEG

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

constexpr int kTjFlags = TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING;

// What the JPEG header says.
struct JpegHeader {
  int width = 0, height = 0, colorspace = 0;
};

std::optional<JpegHeader> jpeg_header(tjhandle tj, const std::string& data) {
  JpegHeader hd;
  int subsamp = 0;
  if (tjDecompressHeader3(tj, bytes_of(data), static_cast<unsigned long>(data.size()), &hd.width, &hd.height,
                          &subsamp, &hd.colorspace) != 0 ||
      hd.width <= 0 || hd.height <= 0)
    return std::nullopt;
  return hd;
}

// Decodes at scale s/8. Grey and colour JPEGs give grey and RGB; CMYK and
// YCCK ones only when allow_cmyk (converted from Adobe's inverted CMYK).
std::optional<Picture> jpeg_decode(tjhandle tj, const std::string& data, const JpegHeader& hd, int s,
                                   bool allow_cmyk, Scratch& scratch) {
  const bool cmyk = hd.colorspace == TJCS_CMYK || hd.colorspace == TJCS_YCCK;
  if (cmyk && !allow_cmyk) return std::nullopt;
  const tjscalingfactor sf{s, 8};
  const int ow = TJSCALED(hd.width, sf), oh = TJSCALED(hd.height, sf);
  const int pf = cmyk ? TJPF_CMYK : hd.colorspace == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
  Picture p;
  if (!alloc_pixels(p, static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), pf == TJPF_GRAY ? 1 : 3,
                    static_cast<std::uint32_t>(tjPixelSize[pf]), scratch))
    return std::nullopt;
  if (tjDecompress2(tj, bytes_of(data), static_cast<unsigned long>(data.size()), p.pixels.data(), ow, 0, oh, pf,
                    kTjFlags) != 0)
    return std::nullopt;
  if (cmyk) {
    // Adobe writes CMYK inverted: each stored value is 255 minus the ink.
    const std::size_t count = std::size_t{p.width} * p.height;
    std::uint8_t* px = p.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned c = px[4 * i], m = px[4 * i + 1], y = px[4 * i + 2], k = px[4 * i + 3];
      px[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
      px[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      px[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
  }
  shrink_to(p);
  return p;
}

// The file's bytes stay in the scratch for the next file; one decoder reads
// the header once and serves the scaled decode and the full-size fallback
// (TurboJPEG resets a decoder at the start of each call and after an error).
std::optional<Picture> decode_jpeg_fd(int fd, const DecodeOptions& opt, Scratch& scratch) {
  std::string& data = scratch.file;
  if (!read_all(fd, kMaxFileBytes, data)) return std::nullopt;
  tjhandle tj = scratch.decompressor();
  if (!tj) return std::nullopt;
  const auto hd = jpeg_header(tj, data);
  if (!hd) return std::nullopt;
  if (opt.jpeg_scale) {
    int s = opt.jpeg_scale(static_cast<std::uint32_t>(hd->width), static_cast<std::uint32_t>(hd->height));
    if (s != 1 && s != 2 && s != 4) s = 8;
    if (auto p = jpeg_decode(tj, data, *hd, s, false, scratch)) return p;
  }
  return jpeg_decode(tj, data, *hd, 8, true, scratch);
}

// ---------------------------------------------------------------------------
// PNG: the simplified API on a stream over our descriptor.

std::optional<Picture> decode_png_fd(int fd, Scratch& scratch) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::nullopt;
  FILE* f = ::fdopen(dup, "rb");
  if (!f) {
    ::close(dup);
    return std::nullopt;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::optional<Picture> out;
  if (png_image_begin_read_from_stdio(&img, f)) {
    const bool color = img.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = img.format & PNG_FORMAT_FLAG_ALPHA;
    img.format = color ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    const std::uint32_t channels = color ? 3 : 1;
    Picture p;
    if (alloc_pixels(p, img.width, img.height, channels, PNG_IMAGE_SAMPLE_CHANNELS(img.format), scratch) &&
        png_image_finish_read(&img, nullptr, p.pixels.data(), 0, nullptr)) {
      if (alpha) {
        // Drop the alpha sample of each pixel, in place.
        const std::size_t count = std::size_t{p.width} * p.height;
        const std::size_t in = channels + 1;
        std::uint8_t* px = p.pixels.data();
        for (std::size_t i = 0; i < count; ++i)
          for (std::size_t c = 0; c < channels; ++c) px[i * channels + c] = px[i * in + c];
      }
      shrink_to(p);
      out = std::move(p);
    }
  }
  png_image_free(&img);
  std::fclose(f);
  return out;
}

// ---------------------------------------------------------------------------
// GIF: the first frame drawn on its logical screen (background colour where
// the frame does not reach or is transparent).

struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int err = 0;
    if (g) DGifCloseFile(g, &err);
  }
};

std::optional<Picture> decode_gif_fd(int fd, Scratch& scratch) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::nullopt;
  int err = 0;
  GifCloser gc{DGifOpenFileHandle(dup, &err)};  // owns dup from here, also on failure
  GifFileType* g = gc.g;
  if (!g) return std::nullopt;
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

// ---------------------------------------------------------------------------
// TIFF: the first directory, read as RGBA through libtiff, quietly and with
// its own allocations capped.

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffFile {
  TIFF* t = nullptr;
  explicit TiffFile(int fd, const std::string& name) {
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(kMaxDecodeBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_quiet, nullptr);
    t = TIFFFdOpenExt(dup, name.c_str(), "rm", o);
    TIFFOpenOptionsFree(o);
    if (!t) ::close(dup);
  }
  ~TiffFile() {
    if (t) TIFFClose(t);  // closes dup
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dims() const {
    std::uint32_t w = 0, h = 0;
    if (!t || TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) != 1 ||
        w == 0 || h == 0)
      return std::nullopt;
    return std::pair{w, h};
  }
};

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

// ---------------------------------------------------------------------------
// WebP: a still picture, or the first frame of an animation drawn on its
// canvas.

struct AnimDecoder {
  WebPAnimDecoder* d;
  ~AnimDecoder() {
    if (d) WebPAnimDecoderDelete(d);
  }
};

std::optional<Picture> decode_webp_first_frame(const std::string& data, const WebPBitstreamFeatures& f,
                                               Scratch& scratch) {
  const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
  // The animation decoder keeps two RGBA canvases of its own.
  if (std::uint64_t{w} * h * 8 > kMaxDecodeBytes) return std::nullopt;
  WebPAnimDecoderOptions o;
  if (!WebPAnimDecoderOptionsInit(&o)) return std::nullopt;
  o.color_mode = MODE_RGBA;
  o.use_threads = 0;
  const WebPData wd{bytes_of(data), data.size()};
  AnimDecoder dec{WebPAnimDecoderNew(&wd, &o)};
  WebPAnimInfo info{};
  if (!dec.d || !WebPAnimDecoderGetInfo(dec.d, &info) || info.canvas_width != w || info.canvas_height != h)
    return std::nullopt;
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

std::optional<Picture> decode_webp_fd(int fd, Scratch& scratch) {
  const std::string* data = &scratch.file;
  if (!read_all(fd, kMaxFileBytes, scratch.file)) return std::nullopt;
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(bytes_of(*data), data->size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
    return std::nullopt;
  if (f.has_animation) return decode_webp_first_frame(*data, f, scratch);
  Picture p;
  if (!alloc_pixels(p, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), 3, 3, scratch))
    return std::nullopt;
  if (!WebPDecodeRGBInto(bytes_of(*data), data->size(), p.pixels.data(), p.pixels.size(), f.width * 3))
    return std::nullopt;
  return p;
}

// ---------------------------------------------------------------------------
// BMP, by hand: uncompressed 1 to 32 bits, bit fields, bottom-up or
// top-down, and the run-length encodings of 8-bit and 4-bit pictures.

struct BmpInfo {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t masks[3] = {0, 0, 0};
  std::vector<std::uint8_t> palette;  // RGB triples
};

constexpr std::uint32_t kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3;

// Whether the pixels of a header's picture can be decoded here.
bool bmp_decodable(const BmpInfo& i) {
  switch (i.bpp) {
    case 1: case 24: return i.compression == 0;
    case 4: return i.compression == 0 || (i.compression == kBmpRle4 && !i.top_down);
    case 8: return i.compression == 0 || (i.compression == kBmpRle8 && !i.top_down);
    case 16: case 32: return i.compression == 0 || i.compression == kBmpBitFields;
    default: return false;
  }
}

// The header's geometry, bit depth and compression; any compression is
// taken here (the size alone is read from a picture that cannot be
// decoded), the palette only for pictures of 8 bits or fewer.
std::optional<BmpInfo> bmp_header(int fd, bool with_palette) {
  const std::string head = read_head(fd, 14 + 124 + 12 + 256 * 4);
  const auto* b = bytes_of(head);
  if (head.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  BmpInfo i;
  i.data_offset = le32(b + 10);
  const std::uint32_t hs = le32(b + 14);
  std::uint32_t palette_at = 0, colors = 0, entry = 4;
  if (hs == 12) {
    i.width = le16(b + 18);
    const std::uint16_t h = le16(b + 20);
    i.height = h;
    i.bpp = le16(b + 24);
    palette_at = 26;
    entry = 3;
  } else if (hs >= 40 && hs <= 124) {
    if (head.size() < 14 + 40) return std::nullopt;
    const auto w = static_cast<std::int32_t>(le32(b + 18));
    const auto h = static_cast<std::int32_t>(le32(b + 22));
    if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
    i.width = static_cast<std::uint32_t>(w);
    i.top_down = h < 0;
    i.height = static_cast<std::uint32_t>(h < 0 ? -h : h);
    i.bpp = le16(b + 28);
    i.compression = le32(b + 30);
    colors = le32(b + 46);
    palette_at = 14 + hs;
    if (i.compression == kBmpBitFields) {
      const std::uint32_t at = 54;  // inside a v2+ header, or right after a v1 one
      if (head.size() < at + 12) return std::nullopt;
      for (int k = 0; k < 3; ++k) i.masks[k] = le32(b + at + 4 * k);
      if (hs == 40) palette_at += 12;
    }
  } else {
    return std::nullopt;
  }
  if (i.width == 0 || i.height == 0) return std::nullopt;
  if (i.compression == 0 && i.bpp == 16) {
    i.masks[0] = 0x7C00; i.masks[1] = 0x03E0; i.masks[2] = 0x001F;
  } else if (i.compression == 0 && i.bpp == 32) {
    i.masks[0] = 0xFF0000; i.masks[1] = 0xFF00; i.masks[2] = 0xFF;
  }
  if (with_palette && i.bpp <= 8) {
    const std::uint32_t max = 1u << i.bpp;
    if (colors == 0 || colors > max) colors = max;
    for (std::uint32_t k = 0; k < colors; ++k) {
      const std::size_t at = palette_at + std::size_t{k} * entry;
      if (at + 3 > head.size()) break;
      i.palette.insert(i.palette.end(), {b[at + 2], b[at + 1], b[at]});
    }
  }
  return i;
}

std::uint8_t mask_value(std::uint32_t px, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  const std::uint32_t v = (px & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
}

// The pixels of an RLE8 or RLE4 picture (bottom-up): runs of one index (two
// alternating ones in RLE4), literal runs padded to 16 bits, and the escapes
// for the end of a row, the end of the picture and a jump ahead. Pixels the
// stream does not draw are black, pixels past a row's end are dropped. A
// stream that ends before its end marker has drawn every row fails.
std::optional<Picture> decode_bmp_rle(int fd, const BmpInfo& i, Scratch& scratch) {
  if (!read_all(fd, kMaxFileBytes, scratch.file) || i.data_offset >= scratch.file.size()) return std::nullopt;
  const auto* in = bytes_of(scratch.file) + i.data_offset;
  const std::size_t n = scratch.file.size() - i.data_offset;
  Picture p;
  if (!alloc_pixels(p, i.width, i.height, 3, 3, scratch)) return std::nullopt;
  std::fill(p.pixels.begin(), p.pixels.end(), std::uint8_t{0});
  const bool four = i.compression == kBmpRle4;
  std::uint64_t x = 0, y = 0;  // y counts rows from the bottom
  auto put = [&](unsigned idx) {
    if (x < i.width && y < i.height && std::size_t{idx} * 3 + 2 < i.palette.size())
      std::memcpy(&p.pixels[(std::size_t{i.height - 1 - static_cast<std::uint32_t>(y)} * i.width + x) * 3],
                  &i.palette[std::size_t{idx} * 3], 3);
    ++x;
  };
  std::size_t at = 0;
  while (y < i.height) {
    if (at + 2 > n) return std::nullopt;
    const unsigned count = in[at], value = in[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count; ++k) put(four ? (k % 2 ? value & 0xF : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (at + 2 > n) return std::nullopt;
      x += in[at];
      y += in[at + 1];
      at += 2;
    } else {
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (at + bytes > n) return std::nullopt;
      for (unsigned k = 0; k < value; ++k) put(four ? (k % 2 ? in[at + k / 2] & 0xF : in[at + k / 2] >> 4) : in[at + k]);
      at += bytes + (bytes & 1);
    }
  }
  return p;
}

std::optional<Picture> decode_bmp_fd(int fd, Scratch& scratch) {
  auto info = bmp_header(fd, true);
  if (!info || !bmp_decodable(*info)) return std::nullopt;
  const BmpInfo& i = *info;
  if (i.compression == kBmpRle8 || i.compression == kBmpRle4) return decode_bmp_rle(fd, i, scratch);
  const std::uint64_t stride = (std::uint64_t{i.width} * i.bpp + 31) / 32 * 4;
  Picture p;
  if (!alloc_pixels(p, i.width, i.height, 3, 3, scratch)) return std::nullopt;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  for (std::uint32_t r = 0; r < i.height; ++r) {
    const std::uint64_t at = i.data_offset + stride * r;
    std::size_t got = 0;
    while (got < row.size()) {
      ssize_t n = ::pread(fd, row.data() + got, row.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    const std::uint32_t y = i.top_down ? r : i.height - 1 - r;
    std::uint8_t* o = &p.pixels[std::size_t{y} * i.width * 3];
    for (std::uint32_t x = 0; x < i.width; ++x, o += 3) {
      if (i.bpp <= 8) {
        const std::uint32_t bit = x * i.bpp;
        const unsigned idx = (row[bit / 8] >> (8 - i.bpp - bit % 8)) & ((1u << i.bpp) - 1);
        if (std::size_t{idx} * 3 + 2 < i.palette.size()) {
          std::memcpy(o, &i.palette[std::size_t{idx} * 3], 3);
        } else {
          o[0] = o[1] = o[2] = 0;
        }
      } else if (i.bpp == 24) {
        o[0] = row[x * 3 + 2];
        o[1] = row[x * 3 + 1];
        o[2] = row[x * 3];
      } else {
        const std::uint32_t v = i.bpp == 16 ? le16(&row[x * 2]) : le32(&row[x * 4]);
        for (int k = 0; k < 3; ++k) o[k] = mask_value(v, i.masks[k]);
      }
    }
  }
  return p;
}

// ---------------------------------------------------------------------------
// Header-only sizes.

using Dims = std::pair<std::uint32_t, std::uint32_t>;

// A forward reader over the descriptor for the JPEG marker scan.
class ByteReader {
 public:
  explicit ByteReader(int fd) : fd_(fd) {}
  bool byte(unsigned char& out) {
    if (pos_ == len_ && !fill()) return false;
    out = buf_[pos_++];
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n) {
      if (pos_ == len_) {
        // Jump over what is not buffered.
        off_ += n;
        n = 0;
        return true;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool fill() {
    ssize_t n;
    do {
      n = ::pread(fd_, buf_, sizeof buf_, static_cast<off_t>(off_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    off_ += static_cast<std::uint64_t>(n);
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }
  int fd_;
  std::uint64_t off_ = 0;
  unsigned char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

std::optional<Dims> jpeg_dims(int fd) {
  ByteReader r(fd);
  unsigned char a, b;
  if (!r.byte(a) || !r.byte(b) || a != 0xFF || b != 0xD8) return std::nullopt;
  for (;;) {
    unsigned char c;
    do {
      if (!r.byte(c)) return std::nullopt;
    } while (c != 0xFF);
    do {
      if (!r.byte(c)) return std::nullopt;
    } while (c == 0xFF);
    if (c == 0x00 || c == 0x01 || c == 0xD8 || (c >= 0xD0 && c <= 0xD7)) continue;
    if (c == 0xD9 || c == 0xDA) return std::nullopt;  // no frame header before the scan
    unsigned char l1, l2;
    if (!r.byte(l1) || !r.byte(l2)) return std::nullopt;
    const unsigned len = static_cast<unsigned>(l1 << 8 | l2);
    if (len < 2) return std::nullopt;
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
      unsigned char f[5];
      for (auto& x : f)
        if (!r.byte(x)) return std::nullopt;
      const std::uint32_t h = be16(f + 1), w = be16(f + 3);
      if (w == 0 || h == 0) return std::nullopt;
      return Dims{w, h};
    }
    r.skip(len - 2);
  }
}

std::optional<Dims> png_dims(int fd) {
  const std::string h = read_head(fd, 24);
  static constexpr unsigned char kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (h.size() < 24 || std::memcmp(h.data(), kSig, 8) != 0 || h.compare(12, 4, "IHDR") != 0) return std::nullopt;
  const std::uint32_t w = be32(bytes_of(h) + 16), hh = be32(bytes_of(h) + 20);
  if (w == 0 || hh == 0 || w > 0x7FFFFFFF || hh > 0x7FFFFFFF) return std::nullopt;
  return Dims{w, hh};
}

std::optional<Dims> gif_dims(int fd) {
  const std::string h = read_head(fd, 10);
  if (h.size() < 10 || (h.compare(0, 6, "GIF87a") != 0 && h.compare(0, 6, "GIF89a") != 0)) return std::nullopt;
  const std::uint32_t w = le16(bytes_of(h) + 6), hh = le16(bytes_of(h) + 8);
  if (w == 0 || hh == 0) return std::nullopt;
  return Dims{w, hh};
}

std::optional<Dims> webp_dims(int fd) {
  const std::string h = read_head(fd, 1 << 16);
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(bytes_of(h), h.size(), &f) != VP8_STATUS_OK || f.width <= 0 || f.height <= 0)
    return std::nullopt;
  return Dims{static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)};
}

}  // namespace

// ---------------------------------------------------------------------------

ImageFormat image_format_for(std::string_view path) {
  auto name = last_component(path);
  if (!name) return ImageFormat::none;
  auto ext = extension(*name);
  if (!ext || !utf8_valid(*ext)) return ImageFormat::none;
  const std::string e = lower_utf8(*ext);
  if (e == "jpg" || e == "jpeg") return ImageFormat::jpeg;
  if (e == "png") return ImageFormat::png;
  if (e == "gif") return ImageFormat::gif;
  if (e == "bmp") return ImageFormat::bmp;
  if (e == "tif" || e == "tiff") return ImageFormat::tiff;
  if (e == "webp") return ImageFormat::webp;
  if (e == "heic" || e == "heif") return ImageFormat::heic;
  return ImageFormat::none;
}

UniqueFd open_image_file(const std::string& path, bool no_follow) {
  if (path.find('\0') != std::string::npos) return UniqueFd();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0)));
  if (!fd) return fd;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

int jpeg_finder_scale(std::uint32_t w, std::uint32_t h) {
  for (int s : {1, 2, 4}) {
    const std::uint64_t rw = (std::uint64_t{w} * s + 7) / 8, rh = (std::uint64_t{h} * s + 7) / 8;
    if (rw >= 256 || rh >= 256) return s;
  }
  return 8;
}

int jpeg_cover_scale(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
  for (int s : {1, 2, 4}) {
    const std::uint64_t rw = (std::uint64_t{w} * s + 7) / 8, rh = (std::uint64_t{h} * s + 7) / 8;
    if (rw >= tw && rh >= th) return s;
  }
  return 8;
}

ImageDecoder::ImageDecoder() : s_(std::make_unique<Scratch>()) {}
ImageDecoder::~ImageDecoder() = default;

std::optional<Picture> ImageDecoder::decode(const std::string& path, ImageFormat format, const DecodeOptions& opt) {
  if (format == ImageFormat::none || format == ImageFormat::heic) return std::nullopt;
  UniqueFd fd = open_image_file(path, opt.no_follow);
  if (!fd) return std::nullopt;
  std::optional<Picture> p;
  switch (format) {
    case ImageFormat::jpeg: p = decode_jpeg_fd(fd.get(), opt, *s_); break;
    case ImageFormat::png: p = decode_png_fd(fd.get(), *s_); break;
    case ImageFormat::gif: p = decode_gif_fd(fd.get(), *s_); break;
    case ImageFormat::bmp: p = decode_bmp_fd(fd.get(), *s_); break;
    case ImageFormat::tiff: p = decode_tiff_fd(fd.get(), path, *s_); break;
    case ImageFormat::webp: p = decode_webp_fd(fd.get(), *s_); break;
    default: break;
  }
  if (s_->file.capacity() > kKeptBufferBytes) s_->file = {};
  return p;
}

void ImageDecoder::recycle(Picture&& p) {
  p.lease.reset();
  if (p.pixels.capacity() <= kKeptBufferBytes && p.pixels.capacity() > s_->spare.capacity())
    s_->spare = std::move(p.pixels);
  p = Picture{};
}

std::optional<Picture> decode_image(const std::string& path, ImageFormat format, const DecodeOptions& opt) {
  return ImageDecoder().decode(path, format, opt);
}

std::optional<Picture> decode_jpeg_file(const std::string& path, const DecodeOptions& opt) {
  UniqueFd fd = open_image_file(path, opt.no_follow);
  if (!fd) return std::nullopt;
  ImageDecoder::Scratch scratch;
  return decode_jpeg_fd(fd.get(), opt, scratch);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_image_dims(const std::string& path, ImageFormat format) {
  if (format == ImageFormat::none || format == ImageFormat::heic) return std::nullopt;
  UniqueFd fd = open_image_file(path);
  if (!fd) return std::nullopt;
  switch (format) {
    case ImageFormat::jpeg: return jpeg_dims(fd.get());
    case ImageFormat::png: return png_dims(fd.get());
    case ImageFormat::gif: return gif_dims(fd.get());
    case ImageFormat::bmp: {
      auto i = bmp_header(fd.get(), false);
      if (!i) return std::nullopt;
      return Dims{i->width, i->height};
    }
    case ImageFormat::tiff: return TiffFile(fd.get(), path).dims();
    case ImageFormat::webp: return webp_dims(fd.get());
    default: return std::nullopt;
  }
}

Picture to_rgb(Picture p) {
  if (p.channels == 3) return p;
  Picture out;
  out.width = p.width;
  out.height = p.height;
  out.channels = 3;
  out.lease = p.lease;
  out.pixels.resize(p.pixels.size() * 3);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = p.pixels[i];
  return out;
}

std::expected<std::string, std::string> encode_jpeg(const Picture& p, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj.h) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  if (p.channels != 1 && p.channels != 3) return std::unexpected(std::string("unsupported pixel layout"));
  if (p.pixels.size() < std::size_t{p.width} * p.height * p.channels)
    return std::unexpected(std::string("pixel buffer too short"));
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int pf = p.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  const int samp = p.channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.h, p.pixels.data(), static_cast<int>(p.width), 0, static_cast<int>(p.height), pf, &buf, &size,
                  samp, quality, 0) != 0) {
    std::string msg = tjGetErrorStr2(tj.h);
    tjFree(buf);
    return std::unexpected(std::move(msg));
  }
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  return out;
}

}  // namespace kb
