// JPEG through TurboJPEG: the decode at a DCT scale with its full-size
// fallback, the size from the markers, and the encoder of the previews.
#include "base/sys.h"
#include "finders/images/decoders.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kb {

ImageDecoder::Scratch::~Scratch() {
  if (tj) tjDestroy(tj);
}

// Made on first use and then kept for later pictures. A failed init leaves tj null, so the caller
// must check the result, and the next call tries again.
void* ImageDecoder::Scratch::decompressor() {
  if (!tj) tj = tjInitDecompress();
  return tj;
}

namespace decoders {

namespace {

// Sole owner of a TurboJPEG handle. Copying is deleted because two owners would destroy the same
// handle twice.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// A progressive file with an excessive number of scans fails instead of taking very long, and
// damaged data that TurboJPEG would only warn about counts as a failed decode.
constexpr int kTjFlags = TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING;

// What the JPEG header says.
struct JpegHeader {
  int width = 0, height = 0, colorspace = 0;
};

std::optional<JpegHeader> jpeg_header(tjhandle tj, const std::string& data) {
  JpegHeader hd;
  int subsamp = 0;
  if (tjDecompressHeader3(tj, bytes_of(data), static_cast<unsigned long>(data.size()), &hd.width, &hd.height, &subsamp,
                          &hd.colorspace) != 0 ||
      hd.width <= 0 || hd.height <= 0)
    return std::nullopt;
  return hd;
}

// Decodes at scale s/8. Grey and colour JPEGs give grey and RGB; CMYK and
// YCCK ones only when allow_cmyk (converted from Adobe's inverted CMYK).
std::optional<Picture> jpeg_decode(tjhandle tj, const std::string& data, const JpegHeader& hd, int s, bool allow_cmyk,
                                   Scratch& scratch) {
  const bool cmyk = hd.colorspace == TJCS_CMYK || hd.colorspace == TJCS_YCCK;
  if (cmyk && !allow_cmyk) return std::nullopt;
  const tjscalingfactor sf{s, 8};
  // TJSCALED rounds up: a width of 1001 at 1/8 gives 126. The buffer and the decode call must use
  // the same rounded sizes.
  const int ow = TJSCALED(hd.width, sf), oh = TJSCALED(hd.height, sf);
  const int pf = cmyk ? TJPF_CMYK : hd.colorspace == TJCS_GRAY ? TJPF_GRAY : TJPF_RGB;
  Picture p;
  // CMYK needs four bytes per pixel while decoding although the finished picture has three
  // channels, so the two counts are passed separately.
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
    // Works in place going forward: pixel i is written at 3i, never beyond its source at 4i, and
    // its four samples are read before any write. Adding 127 rounds to nearest: c = 255 with k =
    // 128 gives 32767 / 255 = 128.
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

// A forward reader over the descriptor for the JPEG marker scan.
class ByteReader {
 public:
  explicit ByteReader(int fd) : fd_(fd) {}
  bool byte(unsigned char& out) {
    if (pos_ == len_ && !fill()) return false;
    out = buf_[pos_++];
    return true;
  }
  // Uses up the buffered bytes first, then moves the file offset without reading. With 100 bytes
  // buffered, skip(1000) advances off_ by 900. That works because off_ is the position just after
  // the buffer. Skipping past the end still returns true; the next byte() fails instead.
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
    // A read error is treated like the end of the file.
    const std::size_t n = sys::read_at(fd_, buf_, sizeof buf_, off_).value_or(0);
    if (n == 0) return false;
    off_ += n;
    pos_ = 0;
    len_ = n;
    return true;
  }
  int fd_;
  std::uint64_t off_ = 0;
  unsigned char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

// The file's bytes stay in the scratch for the next file; one decoder reads
// the header once and serves the scaled decode and the full-size fallback
// (TurboJPEG resets a decoder at the start of each call and after an error).
std::optional<Picture> decode_jpeg_fd(int fd, const DecodeOptions& opt, Scratch& scratch) {
  std::string& data = scratch.file;
  if (!sys::read_whole(fd, data, kMaxFileBytes)) return std::nullopt;
  tjhandle tj = scratch.decompressor();
  if (!tj) return std::nullopt;
  const auto hd = jpeg_header(tj, data);
  if (!hd) return std::nullopt;
  if (opt.jpeg_scale) {
    int s = opt.jpeg_scale(static_cast<std::uint32_t>(hd->width), static_cast<std::uint32_t>(hd->height));
    // Only 1, 2 and 4 eighths are accepted as reductions; any other answer means full size.
    if (s != 1 && s != 2 && s != 4) s = 8;
    // This attempt refuses CMYK and YCCK, so those files are decoded only by the full-size call
    // below, which also catches a failed scaled decode.
    if (auto p = jpeg_decode(tj, data, *hd, s, false, scratch)) return p;
  }
  return jpeg_decode(tj, data, *hd, 8, true, scratch);
}

std::optional<Dims> jpeg_dims(int fd) {
  ByteReader r(fd);
  unsigned char a, b;
  if (!r.byte(a) || !r.byte(b) || a != 0xFF || b != 0xD8) return std::nullopt;
  for (;;) {
    unsigned char c;
    do {
      if (!r.byte(c)) return std::nullopt;
    } while (c != 0xFF);
    // Several FF bytes may pad a marker, so the code is the first byte that differs: FF FF C0
    // reads as C0.
    do {
      if (!r.byte(c)) return std::nullopt;
    } while (c == 0xFF);
    // These codes carry no length field. Reading one would take the following bytes for a length
    // and lose the marker sequence.
    if (c == 0x00 || c == 0x01 || c == 0xD8 || (c >= 0xD0 && c <= 0xD7)) continue;
    if (c == 0xD9 || c == 0xDA) return std::nullopt;  // no frame header before the scan
    unsigned char l1, l2;
    if (!r.byte(l1) || !r.byte(l2)) return std::nullopt;
    // The length includes its own two bytes, hence the minimum of 2 here and the skip of len - 2
    // below.
    const unsigned len = static_cast<unsigned>(l1 << 8 | l2);
    if (len < 2) return std::nullopt;
    // Start-of-frame markers, which hold the size. C4, C8 and CC lie in the same range but are not
    // frame headers.
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
      unsigned char f[5];
      for (auto& x : f)
        if (!r.byte(x)) return std::nullopt;
      // f[0] is the sample precision, and height comes before width: 08 04 38 07 80 gives 1920 x
      // 1080.
      const std::uint32_t h = be16(f + 1), w = be16(f + 3);
      if (w == 0 || h == 0) return std::nullopt;
      return Dims{w, h};
    }
    r.skip(len - 2);
  }
}

}  // namespace decoders

// Picks the smallest scale at which either side reaches 256, rounding up as TJSCALED does. For
// 1200 x 900, 1/8 gives 150 x 113 and 2/8 gives 300 x 225, so the answer is 2. The 64-bit products
// cannot overflow.
int jpeg_finder_scale(std::uint32_t w, std::uint32_t h) {
  for (int s : {1, 2, 4}) {
    const std::uint64_t rw = (std::uint64_t{w} * s + 7) / 8, rh = (std::uint64_t{h} * s + 7) / 8;
    if (rw >= 256 || rh >= 256) return s;
  }
  return 8;
}

// Here both sides must reach the target, so that the later resize does not have to enlarge a
// reduced decode. For 600 x 400 and a 160 x 107 target, 2/8 gives 150 x 100, too small, so 4/8 is
// chosen. A picture smaller than its target gets 8.
int jpeg_cover_scale(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
  for (int s : {1, 2, 4}) {
    const std::uint64_t rw = (std::uint64_t{w} * s + 7) / 8, rh = (std::uint64_t{h} * s + 7) / 8;
    if (rw >= tw && rh >= th) return s;
  }
  return 8;
}

std::optional<Picture> decode_jpeg_file(const std::string& path, const DecodeOptions& opt) {
  UniqueFd fd = open_image_file(path, opt.no_follow);
  if (!fd) return std::nullopt;
  ImageDecoder::Scratch scratch;
  return decoders::decode_jpeg_fd(fd.get(), opt, scratch);
}

std::expected<std::string, std::string> encode_jpeg(const Picture& p, int quality) {
  decoders::TjHandle tj(tjInitCompress());
  if (!tj.h) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  if (p.channels != 1 && p.channels != 3) return std::unexpected(std::string("unsupported pixel layout"));
  // TurboJPEG is given no buffer length and would read past a short one.
  if (p.pixels.size() < std::size_t{p.width} * p.height * p.channels)
    return std::unexpected(std::string("pixel buffer too short"));
  // A null buffer makes TurboJPEG allocate the output, so both the failure and success paths must
  // release it with tjFree.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int pf = p.channels == 1 ? TJPF_GRAY : TJPF_RGB;
  const int samp = p.channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.h, p.pixels.data(), static_cast<int>(p.width), 0, static_cast<int>(p.height), pf, &buf, &size,
                  samp, quality, 0) != 0) {
    // The text is copied because it belongs to the handle, which is destroyed on return.
    std::string msg = tjGetErrorStr2(tj.h);
    tjFree(buf);
    return std::unexpected(std::move(msg));
  }
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  return out;
}

}  // namespace kb
