// Small pictures for the finders' tests: generated pixels and the files our
// decoders read, written with the libraries' own encoders or by hand.
#pragma once

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "finders/images/image_io.h"
#include "support/fixtures.h"

namespace kb::test {

// A smooth colour picture with a few soft features, so that resized and
// re-saved copies keep their gradients.
inline Picture test_picture(std::uint32_t w, std::uint32_t h, int seed = 0) {
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = 3;
  p.pixels.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const double v = 128 + 60 * std::sin(fx * (5 + seed) + fy * 3) + 50 * std::cos(fy * (4 + seed * 2) - fx * 2);
      std::uint8_t* o = &p.pixels[(std::size_t{y} * w + x) * 3];
      o[0] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      o[1] = static_cast<std::uint8_t>(std::clamp(255 - v * 0.8, 0.0, 255.0));
      o[2] = static_cast<std::uint8_t>(std::clamp(v * 0.5 + 60 * fx, 0.0, 255.0));
    }
  return p;
}

inline fs::path write_jpeg(const fs::path& path, const Picture& p, int quality = 90) {
  auto bytes = encode_jpeg(p, quality);
  if (!bytes) throw std::runtime_error(bytes.error());
  return write_file(path, *bytes);
}

// RGB, or RGBA when alpha is given (one value for every pixel).
inline fs::path write_png(const fs::path& path, const Picture& p, int alpha = -1) {
  std::filesystem::create_directories(path.parent_path());
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  std::vector<std::uint8_t> px = p.pixels;
  if (alpha >= 0) {
    px.clear();
    for (std::size_t i = 0; i < p.pixels.size(); i += 3)
      px.insert(px.end(), {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], static_cast<std::uint8_t>(alpha)});
  }
  img.format = alpha >= 0 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
  return path;
}

inline fs::path write_tiff(const fs::path& path, const Picture& p) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
  for (std::uint32_t y = 0; y < p.height; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(&p.pixels[std::size_t{y} * p.width * 3]), y, 0);
  TIFFClose(t);
  return path;
}

inline fs::path write_webp(const fs::path& path, const Picture& p) {
  std::uint8_t* out = nullptr;
  std::size_t n = WebPEncodeLosslessRGB(p.pixels.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                                        static_cast<int>(p.width * 3), &out);
  fs::path r = write_file(path, std::string_view(reinterpret_cast<const char*>(out), n));
  WebPFree(out);
  return r;
}

inline void put_le16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, v & 0xFFFF);
  put_le16(s, v >> 16);
}
inline void put_be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
}

// A 24-bit bottom-up BMP.
inline fs::path write_bmp(const fs::path& path, const Picture& p) {
  const std::uint32_t stride = (p.width * 3 + 3) / 4 * 4;
  std::string s = "BM";
  put_le32(s, 54 + stride * p.height);
  put_le32(s, 0);
  put_le32(s, 54);
  put_le32(s, 40);
  put_le32(s, p.width);
  put_le32(s, p.height);
  put_le16(s, 1);
  put_le16(s, 24);
  for (int i = 0; i < 6; ++i) put_le32(s, 0);
  for (std::uint32_t r = 0; r < p.height; ++r) {
    const std::uint32_t y = p.height - 1 - r;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = &p.pixels[(std::size_t{y} * p.width + x) * 3];
      s.push_back(static_cast<char>(px[2]));
      s.push_back(static_cast<char>(px[1]));
      s.push_back(static_cast<char>(px[0]));
    }
    s.append(stride - p.width * 3, '\0');
  }
  return write_file(path, s);
}

// An 8-bit (RLE8) or 4-bit (RLE4) run-length BMP of w x h with the palette
// (RGB triples) and the encoded pixel stream as given.
inline fs::path write_rle_bmp(const fs::path& path, std::uint32_t w, std::uint32_t h, int bpp,
                              const std::vector<std::uint8_t>& palette, std::string_view stream) {
  const std::uint32_t colors = static_cast<std::uint32_t>(palette.size() / 3);
  const std::uint32_t offset = 54 + colors * 4;
  std::string s = "BM";
  put_le32(s, offset + static_cast<std::uint32_t>(stream.size()));
  put_le32(s, 0);
  put_le32(s, offset);
  put_le32(s, 40);
  put_le32(s, w);
  put_le32(s, h);
  put_le16(s, 1);
  put_le16(s, static_cast<std::uint32_t>(bpp));
  put_le32(s, bpp == 8 ? 1 : 2);
  put_le32(s, static_cast<std::uint32_t>(stream.size()));
  put_le32(s, 0);
  put_le32(s, 0);
  put_le32(s, colors);
  put_le32(s, 0);
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
    s.push_back(static_cast<char>(palette[i + 2]));
    s.push_back(static_cast<char>(palette[i + 1]));
    s.push_back(static_cast<char>(palette[i]));
    s.push_back('\0');
  }
  s += stream;
  return write_file(path, s);
}

// An animated WebP whose frames, all of the first frame's size, are the
// pictures in order (lossless, 100 ms each), put together chunk by chunk.
inline fs::path write_animated_webp(const fs::path& path, const std::vector<Picture>& frames) {
  auto chunk = [](std::string_view tag, std::string body) {
    std::string c(tag);
    put_le32(c, static_cast<std::uint32_t>(body.size()));
    if (body.size() % 2) body.push_back('\0');
    return c + body;
  };
  auto le24 = [](std::string& c, std::uint32_t v) {
    for (int k = 0; k < 3; ++k) c.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  };
  const std::uint32_t w = frames.at(0).width, h = frames.at(0).height;
  std::string vp8x(1, '\x02');  // animation
  vp8x.append(3, '\0');
  le24(vp8x, w - 1);
  le24(vp8x, h - 1);
  std::string body = "WEBP" + chunk("VP8X", vp8x) + chunk("ANIM", std::string(6, '\0'));
  for (const Picture& p : frames) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGB(p.pixels.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                                                static_cast<int>(p.width * 3), &out);
    // The still file's own VP8L chunk, after its 12-byte RIFF header.
    const std::string vp8l(reinterpret_cast<const char*>(out) + 12, n - 12);
    WebPFree(out);
    std::string anmf;
    le24(anmf, 0);
    le24(anmf, 0);
    le24(anmf, p.width - 1);
    le24(anmf, p.height - 1);
    le24(anmf, 100);
    anmf.push_back('\x02');  // no blending
    body += chunk("ANMF", anmf + vp8l);
  }
  return write_file(path, chunk("RIFF", body));
}

// A GIF whose logical screen is w x h, with a 1 x 1 red first frame at the
// top left on a blue background.
inline fs::path write_gif(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::string s = "GIF89a";
  put_le16(s, w);
  put_le16(s, h);
  s += std::string("\x80\x01\x00", 3);              // global table of 2 colours, background 1
  s += std::string("\xFF\x00\x00\x00\x00\xFF", 6);  // red, blue
  s += ',';
  put_le16(s, 0);
  put_le16(s, 0);
  put_le16(s, 1);
  put_le16(s, 1);
  s += '\0';
  // LZW with 2-bit codes: clear, index 0, end.
  s += std::string("\x02\x02\x44\x01\x00", 5);
  s += ';';
  return write_file(path, s);
}

inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Only a PNG signature and an IHDR chunk claiming w x h.
inline fs::path write_png_header(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1A\n";
  std::string chunk = "IHDR";
  put_be32(chunk, w);
  put_be32(chunk, h);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  put_be32(s, 13);
  s += chunk;
  put_be32(s, crc32_of(chunk));
  return write_file(path, s);
}

}  // namespace kb::test
