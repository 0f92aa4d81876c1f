// The picture reader's shared part: the pixel budget, the buffers and file
// reads every format's decoder uses, picking the decoder by the extension,
// and the dispatch of decode_image and read_image_dims to the format's file.
#include "finders/images/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "finders/images/decoders.h"

namespace kb {

namespace {

// ---------------------------------------------------------------------------
// The pixel budget: bytes of pixel buffers alive at once, process-wide.

class PixelBudget {
 public:
  // Blocks until n more bytes fit. The wait can end only because n stays within kMaxDecodeBytes,
  // half of kPixelBudget; pictures the waiting thread still holds count against it too.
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
    // Waiters want different amounts, so waking just one could pick one that still does not fit
    // while another would.
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t used_ = 0;
};

// Created on first use, once even when several threads arrive together.
PixelBudget& budget() {
  static PixelBudget b;
  return b;
}

}  // namespace

namespace decoders {

bool alloc_pixels(Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t working_bpp,
                  Scratch& scratch) {
  if (w == 0 || h == 0) return false;
  // Room for the wider of working and final pixels: 4000 x 3000 with 3 channels and 4 working
  // bytes takes 48,000,000 bytes, which shrink_to can later cut to 36,000,000.
  const std::uint64_t bytes = std::uint64_t{w} * h * std::max(channels, working_bpp);
  if (bytes > kMaxDecodeBytes) return false;
  budget().acquire(bytes);
  // The pointer is null but the deleter still runs when the last copy goes. Taking the lease
  // before the resize means a failed allocation gives the share back once p is destroyed.
  p.lease = std::shared_ptr<void>(static_cast<void*>(nullptr), [bytes](void*) { budget().release(bytes); });
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.pixels = std::move(scratch.spare);
  // A moved-from vector has no promised content, so the spare is emptied explicitly.
  scratch.spare = {};
  if (p.pixels.capacity() < bytes) p.pixels.clear();  // growing then copies nothing over
  p.pixels.resize(static_cast<std::size_t>(bytes));
  return true;
}

}  // namespace decoders

// ---------------------------------------------------------------------------
// The contract of image_io.h: the decoder by the extension, the opening, and
// the dispatch to each format's file.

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
  auto fd = sys::open_regular(path, !no_follow);
  return fd ? std::move(*fd) : UniqueFd();
}

ImageDecoder::ImageDecoder() : s_(std::make_unique<Scratch>()) {}
// Defined here because unique_ptr needs the complete Scratch, which image_io.h only declares.
ImageDecoder::~ImageDecoder() = default;

std::optional<Picture> ImageDecoder::decode(const std::string& path, ImageFormat format, const DecodeOptions& opt) {
  // Refused before the file is opened: HEIC has no decoder here.
  if (format == ImageFormat::none || format == ImageFormat::heic) return std::nullopt;
  UniqueFd fd = open_image_file(path, opt.no_follow);
  if (!fd) return std::nullopt;
  std::optional<Picture> p;
  switch (format) {
    case ImageFormat::jpeg: p = decoders::decode_jpeg_fd(fd.get(), opt, *s_); break;
    case ImageFormat::png: p = decoders::decode_png_fd(fd.get(), *s_); break;
    case ImageFormat::gif: p = decoders::decode_gif_fd(fd.get(), *s_); break;
    case ImageFormat::bmp: p = decoders::decode_bmp_fd(fd.get(), *s_); break;
    case ImageFormat::tiff: p = decoders::decode_tiff_fd(fd.get(), path, *s_); break;
    case ImageFormat::webp: p = decoders::decode_webp_fd(fd.get(), *s_); break;
    default: break;
  }
  // One large file must not pin its memory for the rest of the run.
  if (s_->file.capacity() > kKeptBufferBytes) s_->file = {};
  return p;
}

void ImageDecoder::recycle(Picture&& p) {
  // The share goes back even when the buffer stays as the spare; alloc_pixels acquires afresh for
  // the next picture.
  p.lease.reset();
  // The larger buffer wins, so the spare grows towards what the run needs; one that is not kept is
  // freed by the reset of p.
  if (p.pixels.capacity() <= kKeptBufferBytes && p.pixels.capacity() > s_->spare.capacity())
    s_->spare = std::move(p.pixels);
  p = Picture{};
}

std::optional<Picture> decode_image(const std::string& path, ImageFormat format, const DecodeOptions& opt) {
  // The temporary decoder's scratch dies here; the picture owns its pixels and lease, so it
  // outlives it.
  return ImageDecoder().decode(path, format, opt);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_image_dims(const std::string& path, ImageFormat format) {
  if (format == ImageFormat::none || format == ImageFormat::heic) return std::nullopt;
  UniqueFd fd = open_image_file(path);
  if (!fd) return std::nullopt;
  switch (format) {
    case ImageFormat::jpeg: return decoders::jpeg_dims(fd.get());
    case ImageFormat::png: return decoders::png_dims(fd.get());
    case ImageFormat::gif: return decoders::gif_dims(fd.get());
    case ImageFormat::bmp: return decoders::bmp_dims(fd.get());
    case ImageFormat::tiff: return decoders::tiff_dims(fd.get(), path);
    case ImageFormat::webp: return decoders::webp_dims(fd.get());
    default: return std::nullopt;
  }
}

Picture to_rgb(Picture p) {
  if (p.channels == 3) return p;
  Picture out;
  out.width = p.width;
  out.height = p.height;
  out.channels = 3;
  // Keeps the grey picture's budget share taken for as long as the RGB result lives, since p
  // itself goes on return.
  out.lease = p.lease;
  out.pixels.resize(p.pixels.size() * 3);
  for (std::size_t i = 0; i < p.pixels.size(); ++i)
    out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = p.pixels[i];
  return out;
}

}  // namespace kb
