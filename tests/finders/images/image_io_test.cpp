// Decoders, header-only sizes, the JPEG scale rules and the limits against
// crafted pictures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include "finders/images/image_io.h"
#include "finders/images/pictures.h"

namespace kb {
namespace {

using namespace kb::test;

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes an Adobe CMYK JPEG of width x height from 4-byte CMYK pixels;
// false when the encoder refused.
bool write_cmyk_jpeg(const fs::path& p, const std::vector<std::uint8_t>& cmyk, int width, int height, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = tjCompress2(tj, cmyk.data(), width, 0, height, TJPF_CMYK, &buf, &size, TJSAMP_444, quality, 0) == 0;
  if (ok) write_file(p, std::string_view(reinterpret_cast<char*>(buf), size));
  tjFree(buf);
  tjDestroy(tj);
  return ok;
}

TEST(ImageIo, FormatByLowerCasedExtensionOnly) {
  // clang-format off
  const std::pair<std::string_view, ImageFormat> rows[] = {
      {"/a/b.JPG", ImageFormat::jpeg}, {"x.jpeg", ImageFormat::jpeg}, {"x.Png", ImageFormat::png},
      {"x.gif", ImageFormat::gif},     {"x.bmp", ImageFormat::bmp},   {"x.TIF", ImageFormat::tiff},
      {"x.tiff", ImageFormat::tiff},   {"x.webp", ImageFormat::webp}, {"x.HEIC", ImageFormat::heic},
      {"x.heif", ImageFormat::heic},   {"x.jpe", ImageFormat::none},  {"x.svg", ImageFormat::none},
      {"x.raw", ImageFormat::none},    {"jpg", ImageFormat::none},    {".png", ImageFormat::none},
      {"x.p\xffg", ImageFormat::none}, {"dir.png/", ImageFormat::png},
  };
  // clang-format on
  for (auto [path, want] : rows) EXPECT_EQ(image_format_for(path), want) << path;
}

TEST(ImageIo, JpegScaleRules) {
  // {w, h, finder s, cover s for a 160 box}
  struct Row {
    std::uint32_t w, h;
    int finder;
    std::uint32_t tw, th;
    int cover;
  };
  // clang-format off
  const Row rows[] = {
      {4000, 3000, 1, 160, 120, 1},  // 500 x 375
      {1500, 1000, 2, 160, 107, 1},  // 375 x 250; 188 x 125 covers 160 x 107
      {300, 200, 8, 160, 107, 8},
      {2048, 10, 1, 160, 1, 1},      // the width alone reaches 256
      {2047, 2047, 1, 512, 512, 2},  // ceil(2047 / 8) = 256, ceil(2047 / 4) = 512
      {2040, 2040, 2, 512, 512, 4},  // 255 and 510 fall short
  };
  // clang-format on
  for (const Row& r : rows) {
    EXPECT_EQ(jpeg_finder_scale(r.w, r.h), r.finder) << r.w << "x" << r.h;
    EXPECT_EQ(jpeg_cover_scale(r.w, r.h, r.tw, r.th), r.cover) << r.w << "x" << r.h;
  }
}

TEST(ImageIo, EveryFormatDecodesToThePicture) {
  TempDir d;
  const Picture src = test_picture(64, 48);
  // clang-format off
  const std::pair<fs::path, ImageFormat> files[] = {
      {write_jpeg(d.path() / "a.jpg", src, 95), ImageFormat::jpeg},
      {write_png(d.path() / "a.png", src), ImageFormat::png},
      {write_png(d.path() / "alpha.png", src, 0), ImageFormat::png},  // fully transparent: colours kept
      {write_tiff(d.path() / "a.tif", src), ImageFormat::tiff},
      {write_webp(d.path() / "a.webp", src), ImageFormat::webp},
      {write_bmp(d.path() / "a.bmp", src), ImageFormat::bmp},
      // An animation: its first frame.
      {write_animated_webp(d.path() / "anim.webp", {src, test_picture(64, 48, 3)}), ImageFormat::webp},
  };
  // clang-format on
  for (const auto& [path, format] : files) {
    auto p = decode_image(path.string(), format);
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(p->width, 64u);
    EXPECT_EQ(p->height, 48u);
    ASSERT_EQ(p->channels, 3u);
    long diff = 0;
    for (std::size_t i = 0; i < src.pixels.size(); ++i) diff += std::abs(int(p->pixels[i]) - int(src.pixels[i]));
    EXPECT_LT(diff / static_cast<long>(src.pixels.size()), 3) << path;
    auto dims = read_image_dims(path.string(), format);
    EXPECT_EQ(dims, (std::pair<std::uint32_t, std::uint32_t>{64, 48})) << path;
  }
  auto gif = decode_image(write_gif(d.path() / "a.gif", 3, 2).string(), ImageFormat::gif);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(gif->pixels.begin(), gif->pixels.begin() + 6),
            (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));  // the frame, then the background
}

// Run-length BMPs: runs, literal runs (padded to 16 bits), the end of a
// row, a jump ahead (what it skips is black) and the end of the picture.
TEST(ImageIo, RunLengthBmps) {
  TempDir d;
  const std::vector<std::uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // black, red, green, blue
  struct Row {
    const char* name;
    std::uint32_t w, h;
    int bpp;
    std::string stream;
    std::vector<int> top_down;  // palette index of each pixel, top row first
  };
  // clang-format off
  const Row rows[] = {
      {"RLE8", 5, 3, 8,
       std::string("\x02\x01" "\x00\x03\x02\x03\x02\x00" "\x00\x00" "\x00\x02\x02\x01" "\x03\x03" "\x00\x01", 18),
       {0, 0, 3, 3, 3, /**/ 0, 0, 0, 0, 0, /**/ 1, 1, 2, 3, 2}},
      {"RLE4", 5, 2, 4, std::string("\x05\x12" "\x00\x00" "\x00\x03\x31\x20" "\x02\x33" "\x00\x01", 12),
       {3, 1, 2, 3, 3, /**/ 1, 2, 1, 2, 1}},
  };
  // clang-format on
  for (const Row& r : rows) {
    const auto path = write_rle_bmp(d.path() / (std::string(r.name) + ".bmp"), r.w, r.h, r.bpp, palette, r.stream);
    EXPECT_EQ(read_image_dims(path.string(), ImageFormat::bmp), (std::pair{r.w, r.h})) << r.name;
    auto p = decode_image(path.string(), ImageFormat::bmp);
    ASSERT_TRUE(p) << r.name;
    ASSERT_EQ(p->width, r.w);
    ASSERT_EQ(p->height, r.h);
    std::vector<std::uint8_t> want;
    for (int idx : r.top_down) want.insert(want.end(), palette.begin() + 3 * idx, palette.begin() + 3 * idx + 3);
    EXPECT_EQ(p->pixels, want) << r.name;
  }
  // Cut in the middle of a literal run: no picture, but the size still reads.
  const auto cut = write_rle_bmp(d.path() / "cut.bmp", 5, 3, 8, palette, std::string("\x02\x01\x00\x05\x02", 5));
  EXPECT_FALSE(decode_image(cut.string(), ImageFormat::bmp));
  EXPECT_EQ(read_image_dims(cut.string(), ImageFormat::bmp), (std::pair<std::uint32_t, std::uint32_t>{5, 3}));
}

TEST(ImageIo, ScaledJpegAndCmykFallBackToFullSize) {
  TempDir d;
  const auto path = write_jpeg(d.path() / "big.jpg", test_picture(1500, 1000)).string();
  DecodeOptions opt;
  opt.jpeg_scale = jpeg_finder_scale;
  auto p = decode_image(path, ImageFormat::jpeg, opt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 375u);
  EXPECT_EQ(p->height, 250u);

  // An Adobe CMYK JPEG: not taken at the reduced size, decoded in full and
  // turned into RGB.
  std::vector<std::uint8_t> cmyk(32 * 16 * 4);
  for (std::size_t i = 0; i < cmyk.size(); i += 4) {
    cmyk[i] = 255;      // no cyan (inverted)
    cmyk[i + 1] = 0;    // full magenta
    cmyk[i + 2] = 255;  // no yellow
    cmyk[i + 3] = 255;  // no black
  }
  ASSERT_TRUE(write_cmyk_jpeg(d.path() / "cmyk.jpg", cmyk, 32, 16, 95));
  auto c = decode_image((d.path() / "cmyk.jpg").string(), ImageFormat::jpeg, opt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 32u);
  ASSERT_EQ(c->channels, 3u);
  EXPECT_GT(c->pixels[0], 240);
  EXPECT_LT(c->pixels[1], 15);
  EXPECT_GT(c->pixels[2], 240);
}

TEST(ImageIo, OneDecoderForARunOfFilesGivesEachFilesOwnPicture) {
  // What one decode leaves behind (the JPEG decoder after an error, a larger
  // pixel buffer, the bytes of a longer file) must not reach the next.
  TempDir d;
  const Picture src = test_picture(700, 520, 1);
  Picture grey = test_picture(90, 40, 2);
  grey.channels = 1;
  grey.pixels.resize(std::size_t{90} * 40);
  std::vector<std::uint8_t> cmyk(24 * 8 * 4, 200);
  ASSERT_TRUE(write_cmyk_jpeg(d.path() / "cmyk.jpg", cmyk, 24, 8, 90));
  std::string cut = *encode_jpeg(src, 80);
  cut.resize(cut.size() / 2);
  // A 4 x 3 screen without a colour table of its own, one pixel drawn: the
  // rest is black, whatever the buffer held before.
  std::string gif = "GIF89a";
  gif += std::string("\x04\x00\x03\x00\x00\x00\x00", 7);
  gif += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x80\xFF\x00\x00\x00\x00\xFF", 16);
  gif += std::string("\x02\x02\x44\x01\x00;", 6);
  // clang-format off
  const std::pair<fs::path, ImageFormat> files[] = {
      {write_jpeg(d.path() / "big.jpg", src, 92), ImageFormat::jpeg},
      {d.path() / "cmyk.jpg", ImageFormat::jpeg},
      {write_file(d.path() / "cut.jpg", cut), ImageFormat::jpeg},
      {write_jpeg(d.path() / "small.jpg", test_picture(40, 30, 3), 70), ImageFormat::jpeg},
      {write_png(d.path() / "fake.jpg", src), ImageFormat::jpeg},
      {write_jpeg(d.path() / "grey.jpg", grey), ImageFormat::jpeg},
      {write_png(d.path() / "a.png", test_picture(300, 200, 4)), ImageFormat::png},
      {write_webp(d.path() / "a.webp", test_picture(50, 60)), ImageFormat::webp},
      {write_gif(d.path() / "a.gif", 5, 4), ImageFormat::gif},
      {write_file(d.path() / "bare.gif", gif), ImageFormat::gif},
      {write_bmp(d.path() / "a.bmp", test_picture(30, 20)), ImageFormat::bmp},
      {write_tiff(d.path() / "a.tif", test_picture(20, 30)), ImageFormat::tiff},
      {write_file(d.path() / "empty.jpg", ""), ImageFormat::jpeg},
      {d.path() / "big.jpg", ImageFormat::jpeg},
  };
  // clang-format on
  for (bool scaled : {true, false}) {
    DecodeOptions opt;
    if (scaled) opt.jpeg_scale = jpeg_finder_scale;
    ImageDecoder decoder;
    for (int round = 0; round < 2; ++round)
      for (const auto& [path, format] : files) {
        auto want = decode_image(path.string(), format, opt);
        auto got = decoder.decode(path.string(), format, opt);
        ASSERT_EQ(got.has_value(), want.has_value()) << path;
        if (!got) continue;
        EXPECT_EQ(got->width, want->width) << path;
        EXPECT_EQ(got->height, want->height) << path;
        EXPECT_EQ(got->channels, want->channels) << path;
        EXPECT_TRUE(got->pixels == want->pixels) << path;
        decoder.recycle(std::move(*got));
        EXPECT_TRUE(got->pixels.empty());
      }
  }
}

TEST(ImageIo, JpegSizeFromAFileCutAfterItsScanHeader) {
  TempDir d;
  Picture flat;
  flat.width = 4032;
  flat.height = 3024;
  flat.channels = 1;
  flat.pixels.assign(std::size_t{4032} * 3024, 128);
  std::string jpeg = *encode_jpeg(flat, 50);
  const std::size_t sos = jpeg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  const auto path = write_file(d.path() / "cut.jpg", std::string_view(jpeg).substr(0, sos + 20)).string();
  EXPECT_EQ(read_image_dims(path, ImageFormat::jpeg), (std::pair<std::uint32_t, std::uint32_t>{4032, 3024}));
  EXPECT_FALSE(decode_image(path, ImageFormat::jpeg));  // the pixels are not there
}

TEST(ImageIo, BadInputFailsQuietly) {
  TempDir d;
  const std::string text = write_file(d.path() / "text.png", "hello, not a picture\n").string();
  const std::string png_as_jpg = write_png(d.path() / "real.jpg", test_picture(8, 8)).string();
  const std::string fifo = (d.path() / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // RLE8 whose header says the picture is stored top-down: no such thing.
  std::string rle = "BM";
  put_le32(rle, 100);
  put_le32(rle, 0);
  put_le32(rle, 54);
  put_le32(rle, 40);
  put_le32(rle, 4);
  put_le32(rle, static_cast<std::uint32_t>(-4));
  put_le16(rle, 1);
  put_le16(rle, 8);
  put_le32(rle, 1);  // BI_RLE8
  rle.append(40, '\0');
  const std::string rle_bmp = write_file(d.path() / "rle.bmp", rle).string();
  const std::string truncated =
      write_file(d.path() / "short.jpg", encode_jpeg(test_picture(64, 64), 90)->substr(0, 400)).string();
  // clang-format off
  const std::pair<std::string, ImageFormat> rows[] = {
      {text, ImageFormat::png}, {png_as_jpg, ImageFormat::jpeg}, {fifo, ImageFormat::png},
      {rle_bmp, ImageFormat::bmp}, {truncated, ImageFormat::jpeg}, {std::string("a\0b.png", 7), ImageFormat::png},
      {(d.path() / "missing.png").string(), ImageFormat::png},
  };
  // clang-format on
  for (const auto& [path, format] : rows) EXPECT_FALSE(decode_image(path, format)) << path;
  EXPECT_FALSE(read_image_dims(text, ImageFormat::png));
  EXPECT_FALSE(read_image_dims(fifo, ImageFormat::png));
}

TEST(ImageIo, HeadersClaimingHugePicturesFailWithoutALargeAllocation) {
  TempDir d;
  const std::string png = write_png_header(d.path() / "bomb.png", 60000, 60000).string();
  const std::string gif = write_gif(d.path() / "bomb.gif", 60000, 60000).string();
  const long before = peak_rss_kb();
  EXPECT_FALSE(decode_image(png, ImageFormat::png));
  EXPECT_FALSE(decode_image(gif, ImageFormat::gif));
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024);
  // Their headers still answer.
  EXPECT_EQ(read_image_dims(png, ImageFormat::png), (std::pair<std::uint32_t, std::uint32_t>{60000, 60000}));
  EXPECT_EQ(read_image_dims(gif, ImageFormat::gif), (std::pair<std::uint32_t, std::uint32_t>{60000, 60000}));
}

TEST(ImageIo, EncoderKeepsItsErrorText) {
  Picture empty;
  empty.channels = 3;
  auto r = encode_jpeg(empty, 75);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace kb
