// Previews and sizes through the commands, HEIC sizes from the container and
// HEIC conversion through a fake sips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "base/blake3.h"
#include "finders/images/heic.h"
#include "finders/images/image_preview.h"
#include "finders/images/pictures.h"
#include "support/call.h"

namespace kb {
namespace {

using namespace kb::test;

std::string json_path(const fs::path& p) { return nlohmann::json{{"path", p.string()}}.dump(); }

// The size of the JPEG inside a preview answer (checks the exact prefix).
std::pair<std::uint32_t, std::uint32_t> preview_size(const std::string& answer, const fs::path& scratch) {
  // The prefix ends with the opening quote of a JSON string, so what follows is base64 text and
  // one closing quote.
  constexpr std::string_view kPrefix = "ok \"data:image/jpeg;base64,";
  EXPECT_TRUE(answer.starts_with(kPrefix)) << answer.substr(0, 80);
  // EXPECT_TRUE records a failure but goes on, so this return keeps the substr below from running
  // on an answer too short for it. The caller then compares against 0 x 0 and fails as well.
  if (!answer.starts_with(kPrefix)) return {};
  // The last - 1 drops the closing quote, which is not base64.
  auto bytes = base64_decode(std::string_view(answer).substr(kPrefix.size(), answer.size() - kPrefix.size() - 1));
  EXPECT_TRUE(bytes);
  // The decoder takes a file name, so the bytes go through scratch, which callers reuse for one
  // answer after another. Undecodable base64 becomes an empty file and shows up as a failed
  // decode, not as a read of an empty optional.
  const auto file = write_file(scratch, bytes.value_or("")).string();
  auto pic = decode_jpeg_file(file);
  EXPECT_TRUE(pic);
  return pic ? std::pair{pic->width, pic->height} : std::pair<std::uint32_t, std::uint32_t>{};
}

TEST(ImagePreview, BoxAndSize) {
  struct Row {
    std::uint32_t w, h, max, tw, th;
  };
  // The longer side becomes max and the other is scaled and rounded, in both directions: 100 x 50
  // grows to 160 x 80, and 3 x 2 gives 2 * 512 / 3 = 341.3, so 341. The 1 x 1000 row would be 0.5
  // wide and must still keep one pixel.
  const Row rows[] = {{4000, 3000, 160, 160, 120},
                      {100, 50, 160, 160, 80},
                      {400, 300, 48, 48, 36},
                      {1, 1000, 512, 1, 512},
                      {3, 2, 512, 512, 341}};
  for (const Row& r : rows) EXPECT_EQ(thumb_size(r.w, r.h, r.max), (std::pair{r.tw, r.th})) << r.w << "x" << r.h;
  // The box is clamped to 48..512 and a value inside that range passes unchanged.
  EXPECT_EQ(thumb_box(0), 48u);
  EXPECT_EQ(thumb_box(100000), 512u);
  EXPECT_EQ(thumb_box(200), 200u);
}

// The 1155 x 1659 picture shows which size the box is computed from: its own gives 1155 * 160 /
// 1659 = 111.4, so 111, while the reduced 145 x 208 would give 111.5 and round to 112.
TEST(ImagePreview, ThumbCommandFitsTheClampedBox) {
  TempDir d;
  const auto big = write_jpeg(d.path() / "big.jpg", test_picture(4000, 3000), 80);
  const auto small = write_bmp(d.path() / "small.bmp", test_picture(100, 50));
  const auto photo = write_jpeg(d.path() / "p.JPG", test_picture(400, 300));
  // Decoded at 1/8 (145 x 208), but boxed by its own size.
  const auto odd = write_jpeg(d.path() / "odd.jpg", test_picture(1155, 1659), 60);
  const std::vector<std::uint8_t> grey = {90, 90, 90, 200, 200, 200};
  // The length 8 is passed because the data contains zero bytes; without it the string would end
  // at the first of them.
  const auto rle =
      write_rle_bmp(d.path() / "rle.bmp", 20, 10, 8, grey, std::string("\x14\x01\x00\x00\x14\x00\x00\x01", 8));
  // Two frames of 90 x 60 make one still preview: 60 * 160 / 90 = 106.7, rounded to 107.
  const auto anim = write_animated_webp(d.path() / "anim.webp", {test_picture(90, 60), test_picture(90, 60, 2)});
  // clang-format off
  const std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>> rows[] = {
      {json_path(odd), {111, 160}},
      {json_path(rle), {160, 80}},
      {json_path(anim), {160, 107}},
      {R"({"path":")" + big.string() + R"(","max":160})", {160, 120}},
      {json_path(small), {160, 80}},  // missing max: 160, and enlarged
      {R"({"path":")" + photo.string() + R"(","max":0})", {48, 36}},
      {R"({"path":")" + photo.string() + R"(","max":null})", {160, 120}},
      {R"({"path":")" + photo.string() + R"(","max":100000})", {512, 384}},
  };
  // clang-format on
  for (const auto& [args, want] : rows)
    EXPECT_EQ(preview_size(call_text("image_thumb", args), d.path() / "out.jpg"), want) << args;
}

// JPEG has no alpha channel, so a fully transparent source must still come out as a decodable
// JPEG. The size and the format are checked here, not the colours.
TEST(ImagePreview, TransparentPngGivesAnOpaqueJpeg) {
  TempDir d;
  const auto png = write_png(d.path() / "clear.png", test_picture(80, 40), 0);
  EXPECT_EQ(preview_size(call_text("image_thumb", json_path(png)), d.path() / "out.jpg"),
            (std::pair<std::uint32_t, std::uint32_t>{160, 80}));
}

TEST(ImagePreview, ErrorsAndSizes) {
  TempDir d;
  // The name says PNG but the content is text, so the file passes for a picture until it is
  // decoded. A missing file further down gives the same message.
  const auto text = write_file(d.path() / "notes.png", "plain text");
  EXPECT_EQ(call_text("image_thumb", json_path(text)), "err Could not read image");
  EXPECT_EQ(call_text("image_dims", json_path(text)), "err Could not read image size");
  EXPECT_EQ(call_text("image_thumb", json_path(d.path() / "none.jpg")), "err Could not read image");
  EXPECT_EQ(call_text("image_dims", json_path(d.path() / "x.svg")), "err Could not read image size");
  // No x.jpg is created, yet the error names `max`: arguments are refused before the picture is
  // opened. Unlike null, which means the default, a negative number or a string is an error.
  EXPECT_TRUE(call_text("image_thumb", R"({"path":"x.jpg","max":-1})").starts_with("err invalid args `max`"));
  EXPECT_TRUE(call_text("image_thumb", R"({"path":"x.jpg","max":"big"})").starts_with("err invalid args `max`"));
  const auto photo = write_jpeg(d.path() / "p.jpeg", test_picture(640, 480));
  EXPECT_EQ(call_text("image_dims", json_path(photo)), "ok [640,480]");
  // A run-length BMP and an animated WebP have their sizes too.
  const auto rle = write_rle_bmp(d.path() / "rle.bmp", 33, 7, 4, {0, 0, 0}, std::string("\x00\x01", 2));
  EXPECT_EQ(call_text("image_dims", json_path(rle)), "ok [33,7]");
  const auto anim = write_animated_webp(d.path() / "anim.webp", {test_picture(30, 20), test_picture(30, 20, 1)});
  EXPECT_EQ(call_text("image_dims", json_path(anim)), "ok [30,20]");
}

// A HEIF container holding only what the size reader looks at: a thumbnail
// item's ispe comes first, the primary item's second.
std::string heic_header() {
  // The size field counts its own 4 bytes and the 4 of the type as well as the body, hence + 8: a
  // pasp with 8 bytes of body says 16.
  auto box = [](std::string_view type, std::string body) {
    std::string s;
    put_be32(s, static_cast<std::uint32_t>(body.size() + 8));
    s += type;
    return s + body;
  };
  // A full box has 4 more bytes, version and flags, ahead of its body; all are zero here.
  auto full = [&](std::string_view type, std::string body) { return box(type, std::string(4, '\0') + body); };
  auto ispe = [&](std::uint32_t w, std::uint32_t h) {
    std::string b;
    put_be32(b, w);
    put_be32(b, h);
    return full("ispe", b);
  };
  // Properties are referred to by their place in ipco, counted from 1: pasp is 1, the 320 x 240
  // ispe is 2 and the 4032 x 3024 ispe is 3. Moving one means changing the numbers in ipma_body
  // too.
  std::string ipco = box("ipco", box("pasp", std::string(8, '\1')) + ispe(320, 240) + ispe(4032, 3024));
  std::string ipma_body;
  put_be32(ipma_body, 2);                         // entries
  ipma_body += std::string("\0\2\1\x82", 4);      // item 2: property 2
  ipma_body += std::string("\0\1\2\x81\x83", 5);  // item 1: properties 1 and 3
  // pitm names item 1 as the primary, which ipma ties to property 3. A reader that took the first
  // ispe would answer 320 x 240.
  std::string meta = full("meta", full("hdlr", std::string(20, '\0')) + full("pitm", std::string("\0\1", 2)) +
                                      box("iprp", ipco + full("ipma", ipma_body)));
  return box("ftyp", "heic" + std::string(4, '\0') + "mif1heic") + meta + box("mdat", "pixels");
}

TEST(Heic, SizeFromThePrimaryItemsProperty) {
  TempDir d;
  const auto file = write_file(d.path() / "IMG_0001.HEIC", heic_header());
  EXPECT_EQ(call_text("image_dims", json_path(file)), "ok [4032,3024]");
  // The header is 193 bytes and half of it is 96, which ends inside meta and before both ispe
  // boxes. A box that claims more bytes than the file holds must give no size.
  std::string cut = heic_header();
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(heic_dims(write_file(d.path() / "cut.heic", cut).string()));
}

// Members are built in the order written, and photo and converted both need home, so home has to
// stay first. The photo's content is no HEIC, because a fake sips does the converting.
class HeicThumb : public ::testing::Test {
 protected:
  TempHome home;
  FakeTools tools;
  fs::path photo = home.file("Pictures/IMG_0002.HEIC", "not really heic");
  fs::path converted = write_jpeg(home / "converted.jpg", test_picture(256, 192));

  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> v;
    for (auto& e : fs::directory_iterator(home.tmp()))
      if (e.path().filename().string().starts_with("kbx_img_")) v.push_back(e.path());
    return v;
  }
};

TEST_F(HeicThumb, ConvertsThroughSipsIntoAnExclusiveTemporaryFile) {
  tools.add_script("sips", "/bin/cp " + sh_quote(converted.string()) + " \"$8\"");
  EXPECT_EQ(preview_size(call_text("image_thumb", json_path(photo)), home / "out.jpg"),
            (std::pair<std::uint32_t, std::uint32_t>{160, 120}));
  auto calls = tools.calls("sips");
  ASSERT_EQ(calls.size(), 1u);
  // ASSERT stops the test here, since the lines below index up to argv[7].
  ASSERT_EQ(calls[0].argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(calls[0].argv.begin(), calls[0].argv.begin() + 7),
            (std::vector<std::string>{"-s", "format", "jpeg", "-Z", "256", photo.string(), "--out"}));
  // The hash of the source path and the process id can be predicted, but the six characters after
  // them differ from call to call, so the name is matched by a pattern.
  const std::regex name("kbx_img_" + blake3_hex(photo.string()) + "-" + std::to_string(::getpid()) +
                        "-[A-Za-z0-9]{6}\\.jpg");
  EXPECT_TRUE(std::regex_match(fs::path(calls[0].argv[7]).filename().string(), name)) << calls[0].argv[7];
  EXPECT_EQ(fs::path(calls[0].argv[7]).parent_path(), home.tmp());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HeicThumb, FailuresLeaveNothingBehind) {
  // The three ways to fail are no output, output that is no JPEG with exit 0, and a good JPEG with
  // exit 3. The last shows that the exit status counts even when the file is complete.
  const std::string bodies[] = {"exit 1", "printf 'garbage' > \"$8\"",
                                "/bin/cp " + sh_quote(converted.string()) + " \"$8\"; exit 3"};
  for (const std::string& body : bodies) {
    tools.add_script("sips", body);
    EXPECT_EQ(call_text("image_thumb", json_path(photo)), "err Could not read image") << body;
    EXPECT_TRUE(leftovers().empty()) << body;
  }
  tools.remove("sips");
  EXPECT_FALSE(heic_thumb(photo.string()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HeicThumb, TwoConversionsOfOnePhotoAtOnce) {
  // Each call writes its own file and waits a little, so both are in flight
  // together; each must decode its own complete output.
  tools.add_script("sips", "/bin/cp " + sh_quote(converted.string()) + " \"$8\"; /bin/sleep 0.3");
  // launch::async is needed: with the default policy both calls could be deferred and run one
  // after the other inside get().
  auto a = std::async(std::launch::async, [&] { return heic_thumb(photo.string()); });
  auto b = std::async(std::launch::async, [&] { return heic_thumb(photo.string()); });
  auto pa = a.get(), pb = b.get();
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->width, 256u);
  EXPECT_EQ(pb->width, 256u);
  auto calls = tools.calls("sips");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].argv[7], calls[1].argv[7]);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(HeicThumb, SourceBeginningWithADashIsNotAnOption) {
  tools.add_script("sips", "/bin/cp " + sh_quote(converted.string()) + " \"$8\"");
  const fs::path cwd = fs::current_path();
  // The name reaches sips with a leading dash only if it is relative, so the test moves into the
  // folder. The working directory belongs to the whole process and is put back before the ASSERT,
  // which could leave the test early.
  fs::current_path(home.path());
  write_file(home / "-Z.heic", "x");
  EXPECT_TRUE(heic_thumb("-Z.heic"));
  fs::current_path(cwd);
  auto calls = tools.calls("sips");
  ASSERT_EQ(calls.size(), 1u);
  // With ./ in front, the name can't be taken for the -Z option.
  EXPECT_EQ(calls[0].argv[5], "./-Z.heic");
}

}  // namespace
}  // namespace kb
