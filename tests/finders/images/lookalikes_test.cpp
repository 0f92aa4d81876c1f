// The look-alike finder: grouping rules as a table, fingerprints of edited
// copies, and the finder over fixture folders through its commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#include "finders/images/fingerprint.h"
#include "finders/images/lookalikes.h"
#include "finders/images/pictures.h"
#include "finders/images/resample.h"
#include "services/progress.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;

// The first n bits flipped.
std::uint64_t flip(std::uint64_t h, unsigned n) { return n >= 64 ? ~h : h ^ ((std::uint64_t{1} << n) - 1); }

// "A B | C D": the groups' member names in order.
std::string names(const std::vector<DupGroup>& groups) {
  // An empty result means no groups at all, which is how the rows below say that nothing joined.
  std::string s;
  for (const DupGroup& g : groups) {
    if (!s.empty()) s += " | ";
    for (std::size_t i = 0; i < g.files.size(); ++i) s += (i ? " " : "") + g.files[i].name;
  }
  return s;
}

// The threshold is clamped to 2..20, and distance is measured from the picture that started the
// group. In the "0 acts as 2" row, c is 2 bits from b but 4 from a, so it stays out. In the chain
// row, c is 6 bits from b but 14 from a, beyond 10.
TEST(GroupLookalikes, Rules) {
  const std::uint64_t h = 0x0123456789ABCDEFull;
  struct Row {
    const char* what;
    std::vector<Img> images;
    std::uint32_t t;
    std::string want;
  };
  // The inner h is the height and hides the hash of the same name. Rows that give no width and
  // height leave both at 0, which counts as neither shape, so the hash alone decides them.
  auto img = [](std::string name, std::uint64_t hash, std::uint64_t size, std::uint32_t w = 0, std::uint32_t h = 0) {
    return Img{"/p/" + name, name, hash, size, w, h};
  };
  // clang-format off
  const Row rows[] = {
      {"identical copies group, the larger look-alike first",
       {img("a", h, 100), img("b", h, 100), img("c", flip(h, 5), 500)}, 10, "c a b"},
      {"distance t joins", {img("a", h, 1), img("b", flip(h, 10), 1)}, 10, "a b"},
      {"distance t + 1 does not", {img("a", h, 1), img("b", flip(h, 11), 1)}, 10, ""},
      {"0 acts as 2", {img("a", h, 1), img("b", flip(h, 2), 1), img("c", flip(h, 3) ^ (1ull << 40), 1)}, 0, "a b"},
      {"1 acts as 2", {img("a", h, 1), img("b", flip(h, 2), 1)}, 1, "a b"},
      {"50 acts as 20", {img("a", h, 1), img("b", flip(h, 20), 1), img("c", ~h, 1), img("d", flip(~h, 21), 1)}, 50, "a b"},
      {"only the starting picture counts: A-B-C chain",
       {img("a", h, 1), img("b", flip(h, 8), 1), img("c", flip(h, 8) ^ (0x3Full << 20), 1)}, 10, "a b"},
      {"first qualifying group in creation order",
       {img("a", h, 1), img("x", ~h, 1), img("b", flip(h, 3), 1), img("y", flip(~h, 1), 1)}, 10, "a b | x y"},
      {"groups by wasted, largest first, equal sizes keep decoding order",
       {img("s1", h, 10), img("s2", h, 10), img("l1", ~h, 50), img("l2", ~h, 70)}, 10, "l2 l1 | s1 s2"},
      {"no pictures", {}, 10, ""},
      {"a landscape and a portrait never group; one of neither shape joins the first",
       {img("l", h, 1, 120, 100), img("p", h, 1, 100, 120), img("n", h, 1, 100, 100)}, 10, "l n"},
      {"a group started by neither shape takes the first orientation it meets",
       {img("n", h, 1, 100, 100), img("l", h, 1, 1200, 1000), img("p", h, 1, 1000, 1200), img("q", h, 1, 10, 20)},
       10, "n l | p q"},
      {"less than a fifth is neither shape", {img("a", h, 1, 119, 100), img("b", h, 1, 100, 119)}, 10, "a b"},
  };
  // clang-format on
  for (const Row& r : rows) EXPECT_EQ(names(group_lookalikes(r.images, r.t)), r.want) << r.what;

  // A group's size is that of its largest file, and wasted is the sum of the others: 500 stays and
  // 100 + 100 = 200 could be freed.
  auto g = group_lookalikes({img("a", h, 100), img("b", h, 100), img("c", h, 500)}, 10);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].size, 500u);
  EXPECT_EQ(g[0].wasted, 200u);
  EXPECT_EQ(g[0].files[0].size, 500u);
  // Empty sizes are no reason to leave pictures out: the group exists, with nothing wasted.
  auto zero = group_lookalikes({img("a", h, 0), img("b", h, 0)}, 10);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].size, 0u);
  EXPECT_EQ(zero[0].wasted, 0u);
}

TEST(Fingerprint, EditedCopiesStayCloseAndOtherPicturesDoNot) {
  const Picture src = test_picture(800, 600);
  const std::uint64_t a = fingerprint(src);
  // The two limits leave a wide gap: at most 4 bits may change when a picture is shrunk, while a
  // different scene must be more than 20 away, the largest threshold the grouping accepts.
  EXPECT_LE(hash_distance(a, fingerprint(resize_picture(src, 300, 225))), 4u);
  Picture grey;
  grey.width = src.width;
  grey.height = src.height;
  grey.channels = 1;
  // The grey picture is built from the luma of the coloured one and must hash to exactly the same
  // value, so a fingerprint depends on brightness and not on the number of channels.
  grey.pixels = luma_plane(src);
  EXPECT_EQ(fingerprint(grey), a);
  EXPECT_GT(hash_distance(a, fingerprint(test_picture(800, 600, 3))), 20u);
  // A left-to-right ramp: every right cell is brighter.
  Picture ramp;
  // 90 x 80 falls into 9 x 8 cells of 10 x 10 pixels. Each of the 8 rows has 8 pairs of
  // neighbours, which makes 64 bits, all set when brightness rises to the right. The highest value
  // is 89 * 2 = 178, so no byte wraps.
  ramp.width = 90;
  ramp.height = 80;
  ramp.channels = 1;
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 90; ++x) ramp.pixels.push_back(static_cast<std::uint8_t>(x * 2));
  EXPECT_EQ(fingerprint(ramp), ~std::uint64_t{0});
}

// The resampler as its header defines it, one row and one tap at a time.
std::vector<float> plain_lanczos3(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint32_t c,
                                  std::uint32_t nw, std::uint32_t nh) {
  // For each output position, start is the first source index it reads and weights holds one
  // factor for each index from there on.
  struct Axis {
    std::vector<long> start;
    std::vector<std::vector<float>> weights;
  };
  auto axis = [](std::uint32_t in, std::uint32_t out) {
    Axis a;
    // When shrinking, the kernel is stretched by the scale so that every source pixel has a say;
    // when enlarging, it keeps its radius of 3. From 500 to 9 the scale is 55.6 and the support
    // 166.7.
    const double scale = static_cast<double>(in) / out, stretch = std::max(1.0, scale), support = 3.0 * stretch;
    for (std::uint32_t o = 0; o < out; ++o) {
      // The halves line up pixel centres instead of edges: from 500 to 9, output 0 is centred on
      // 0.5 * 55.56 - 0.5 = 27.3.
      const double center = (o + 0.5) * scale - 0.5;
      // Taps outside the picture are dropped, not mirrored or repeated. In the same example output
      // 0 would start at -139 and starts at 0, and it ends at 193.
      const long lo = std::max(0L, static_cast<long>(std::ceil(center - support)));
      const long hi = std::min(static_cast<long>(in) - 1, static_cast<long>(std::floor(center + support)));
      std::vector<double> k;
      double sum = 0;
      for (long i = lo; i <= hi; ++i) {
        const double x = std::fabs((i - center) / stretch), px = M_PI * x;
        // This is sinc(x) * sinc(x / 3) written as one fraction. At x = 0 that would be 0 / 0, so
        // the limit 1 is used, and from 3 outwards the kernel is zero.
        k.push_back(x < 1e-9 ? 1.0 : x >= 3.0 ? 0.0 : 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px));
        sum += k.back();
      }
      a.start.push_back(lo);
      a.weights.emplace_back();
      // Dividing by the sum makes the weights add up to 1 even where the edge cut some off, so a
      // flat area keeps its brightness. The sum and the division are in double and the result is
      // rounded to float once; another order could change the last bit.
      for (double v : k) a.weights.back().push_back(static_cast<float>(v / sum));
    }
    return a;
  };
  const Axis ax = axis(w, nw), ay = axis(h, nh);
  // The first pass narrows the rows and leaves the height alone, so mid is h rows of nw pixels;
  // the second shortens the columns. out starts as zeros because the second pass adds into it.
  std::vector<float> mid(std::size_t{h} * nw * c), out(std::size_t{nh} * nw * c);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < nw; ++x)
      for (std::uint32_t ch = 0; ch < c; ++ch) {
        // Float addition depends on its order, so the taps are added one at a time from the lowest
        // index up, in a float. The comparison to the bit rests on that.
        float acc = 0;
        for (std::size_t k = 0; k < ax.weights[x].size(); ++k)
          acc += ax.weights[x][k] * src[(std::size_t{y} * w + static_cast<std::size_t>(ax.start[x]) + k) * c + ch];
        mid[(std::size_t{y} * nw + x) * c + ch] = acc;
      }
  // Here a whole row is added for each tap, but any single output value still gets its taps in
  // rising order, just as in the first pass.
  for (std::uint32_t y = 0; y < nh; ++y)
    for (std::size_t k = 0; k < ay.weights[y].size(); ++k)
      for (std::size_t i = 0; i < std::size_t{nw} * c; ++i)
        out[y * std::size_t{nw} * c + i] +=
            ay.weights[y][k] * mid[(static_cast<std::size_t>(ay.start[y]) + k) * nw * c + i];
  return out;
}

TEST(Lanczos3, GivesThePlainFiltersSumsToTheBit) {
  // Rows go through in blocks of 16: sizes around a block, far below and far
  // above one, shrinking and enlarging, grey and colour; and sizes that share
  // a width or a height with one met shortly before (the taps of recent sizes
  // are kept).
  struct Row {
    std::uint32_t w, h, c, nw, nh;
  };
  // 300 x 200 comes round twice, with 300 x 240 (same width) and 400 x 200 (same height) in
  // between. Taps kept for one size and wrongly used for another would show up there.
  const Row rows[] = {{500, 375, 1, 9, 8}, {500, 375, 3, 9, 8}, {1, 1, 1, 9, 8},     {16, 16, 1, 9, 8},
                      {33, 17, 3, 5, 5},   {4000, 3, 1, 9, 8},  {7, 700, 3, 9, 8},   {17, 9, 3, 40, 20},
                      {90, 80, 1, 90, 80}, {161, 47, 3, 1, 1},  {300, 200, 1, 9, 8}, {400, 300, 1, 9, 8},
                      {300, 240, 1, 9, 8}, {400, 200, 3, 9, 8}, {300, 200, 1, 9, 8}, {375, 500, 1, 9, 8}};
  // The fixed seed gives the same noise on every run, so a failing size can be repeated.
  std::mt19937 rng(7);
  for (const Row& r : rows) {
    std::vector<std::uint8_t> px(std::size_t{r.w} * r.h * r.c);
    for (auto& v : px) v = static_cast<std::uint8_t>(rng());
    const auto got = lanczos3(px.data(), r.w, r.h, r.c, r.nw, r.nh);
    const auto want = plain_lanczos3(px.data(), r.w, r.h, r.c, r.nw, r.nh);
    ASSERT_EQ(got.size(), want.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but not
    // here. The ASSERT above makes sure both buffers have the length that is read.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
        << r.w << "x" << r.h << "x" << r.c << " -> " << r.nw << "x" << r.nh;
    if (r.c != 3) continue;
    // The grey plane's cells without making the plane.
    Picture p{r.w, r.h, 3, px, nullptr};
    // The expected values take the long way, the luma plane first and then the plain filter, while
    // lanczos3_luma gets the coloured pixels directly.
    const std::vector<std::uint8_t> grey = luma_plane(p);
    const auto luma = lanczos3_luma(px.data(), r.w, r.h, r.nw, r.nh);
    const auto plain = plain_lanczos3(grey.data(), r.w, r.h, 1, r.nw, r.nh);
    ASSERT_EQ(luma.size(), plain.size());
    EXPECT_EQ(std::memcmp(luma.data(), plain.data(), luma.size() * sizeof(float)), 0) << r.w << "x" << r.h;
  }
}

std::vector<DupGroup> groups_of(const std::string& answer) {
  // A wrong answer is recorded here and the function returns no groups, so the parser never sees
  // an error text.
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  std::vector<DupGroup> out;
  if (!answer.starts_with("ok ")) return out;
  for (const auto& g : nlohmann::json::parse(answer.substr(3))) {
    DupGroup d{g["size"], g["wasted"], {}};
    for (const auto& f : g["files"]) d.files.push_back(FileEntry{f["path"], f["name"], f["size"]});
    out.push_back(std::move(d));
  }
  return out;
}

TEST(SimilarImages, ResizedCopyGroupsWithItsOriginal) {
  TempDir d;
  ProgressGuard progress;
  const Picture src = test_picture(800, 600);
  // The encoded bytes are kept so that they can be written again under names the finder has to
  // pass over.
  const std::string orig = *encode_jpeg(src, 92);
  write_file(d.path() / "orig.jpg", orig);
  write_jpeg(d.path() / "sub/copy.JPG", resize_picture(src, 400, 300), 60);
  write_png(d.path() / "other.png", test_picture(400, 300, 3));
  // These files hold the very bytes of orig.jpg, so one that got through would join its group and
  // change the names below.
  for (const char* ignored : {"same.jpe", "same.svg", "same.raw", "Album.photoslibrary/same.jpg", ".hidden/same.jpg"})
    write_file(d.path() / ignored, orig);
  write_png(d.path() / "fake.jpg", src);  // a PNG by a JPEG's name: skipped
  write_file(d.path() / "notes.png", "not a picture");

  auto groups = groups_of(call_text("find_similar_images", nlohmann::json{{"path", d.str()}}.dump()));
  // The comparison covers the whole answer: other.png must not appear, and the larger file comes
  // first.
  ASSERT_EQ(names(groups), "orig.jpg copy.JPG");
  EXPECT_EQ(groups[0].files[0].path, (d.path() / "orig.jpg").string());
  EXPECT_EQ(groups[0].size, orig.size());
  EXPECT_EQ(groups[0].wasted, fs::file_size(d.path() / "sub/copy.JPG"));
  EXPECT_EQ(SCAN_COUNT.load(), 3u);  // orig, copy, other: the pictures kept
  EXPECT_NE(call_text("scan_progress").find(R"("skipped":2,"skipped_note":"2 pictures couldn't be read")"),
            std::string::npos);  // fake.jpg and notes.png

  EXPECT_EQ(call_text("find_similar_images", R"({"path":"/no/such/folder"})"), "err Path not found: /no/such/folder");
  // The folder given is the root of the disk, but the wrong type of threshold is refused before
  // any walk begins.
  EXPECT_TRUE(call_text("find_similar_images", R"({"path":"/","threshold":"ten"})")
                  .starts_with("err invalid args `threshold`"));
}

TEST(SimilarImages, KeepsTheFirst3000Pictures) {
  TempDir d;
  ProgressGuard progress;
  write_png(d.path() / "p.png", test_picture(8, 8));
  const std::string png = read_file(d.path() / "p.png");
  // With p.png there are 3001 identical pictures, one over the limit. The group and the counter
  // must both stop at 3000.
  for (int i = 0; i < 3000; ++i) write_file(d.path() / ("p" + std::to_string(i) + ".png"), png);
  auto groups = similar_in_roots({d.str()}, 10).groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].files.size(), 3000u);
  EXPECT_EQ(SCAN_COUNT.load(), 3000u);
}

TEST(SimilarImages, AStopGroupsWhatWasDecoded) {
  TempDir d;
  write_png(d.path() / "p.png", test_picture(8, 8));
  const std::string png = read_file(d.path() / "p.png");
  for (int i = 0; i < 40; ++i) write_file(d.path() / ("p" + std::to_string(i) + ".png"), png);
  for (unsigned threads : {1u, 4u}) {
    // Each pass ends with SCAN_CANCEL set, and the next must begin without it, so the guard
    // belongs inside the loop.
    ProgressGuard progress;
    std::atomic<int> decoded{0};
    SimilarOptions opt;
    opt.threads = threads;
    // The hook may run on several decoding threads at once, hence the atomic counter. The fifth
    // picture raises the stop flag.
    opt.after_decode = [&] {
      if (++decoded == 5) SCAN_CANCEL = true;
    };
    auto groups = similar_in_roots({d.str()}, 10, opt).groups;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_GE(groups[0].files.size(), 5u);
    // One thread sees the flag before it takes another picture, so it ends at exactly 5. With
    // four, others may be in the middle of decoding, which allows up to 5 + 4 = 9.
    EXPECT_LE(groups[0].files.size(), threads == 1 ? 5u : 5u + threads);
    // What was decoded before the stop is neither lost nor left out of the groups.
    EXPECT_EQ(groups[0].files.size(), static_cast<std::size_t>(decoded.load()));
  }
}

// What a decoding throws stops the walk and reaches the caller, whichever
// thread decoded it and however full the window was.
TEST(SimilarImages, AnExceptionWhileDecodingReachesTheCaller) {
  TempDir d;
  write_png(d.path() / "p.png", test_picture(8, 8));
  const std::string png = read_file(d.path() / "p.png");
  for (int i = 0; i < 60; ++i) write_file(d.path() / ("p" + std::to_string(i) + ".png"), png);
  for (unsigned threads : {1u, 2u, 4u}) {
    ProgressGuard progress;
    std::atomic<int> decoded{0};
    SimilarOptions opt;
    opt.threads = threads;
    opt.after_decode = [&] {
      // Comparing with == makes a single call throw, even though other threads may still pass
      // through the hook afterwards.
      if (++decoded == 3) throw std::runtime_error("decoder broke");
    };
    try {
      (void)similar_in_roots({d.str()}, 10, opt);
      ADD_FAILURE() << threads << " threads: no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "decoder broke") << threads << " threads";
    }
    // There are 61 files, so a count below 60 shows that the throw ended the walk early instead of
    // being reported after all the work.
    EXPECT_LT(decoded.load(), 60) << threads << " threads: the walk went on";
  }
}

TEST(SimilarImages, AnyNumberOfDecodingThreadsGivesTheOneThreadAnswer) {
  // Four scenes, each with resized and re-saved copies spread over folders,
  // and files that fail to decode among them; the cap keeps the first
  // pictures in walk order, so which ones depends on that order too.
  TempDir d;
  // One running number goes into every copy's name, so no two share it.
  int n = 0;
  for (int seed = 0; seed < 4; ++seed) {
    const Picture src = test_picture(320, 240, seed);
    write_jpeg(d.path() / ("s" + std::to_string(seed) + "/orig.jpg"), src, 90);
    for (int c = 0; c < 4; ++c) {
      const fs::path dir = d.path() / ("c" + std::to_string(c)) / ("s" + std::to_string(seed));
      // The sizes go from 200 x 150 down to 110 x 90. Even the last is 1.22 times as wide as high,
      // so all count as landscapes and orientation doesn't split a scene.
      const Picture copy = resize_picture(src, 200 - 30 * c, 150 - 20 * c);
      write_jpeg(dir / ("copy" + std::to_string(n++) + ".jpg"), copy, 60 + 10 * c);
      if (c % 2) write_png(dir / ("copy" + std::to_string(n++) + ".png"), resize_picture(src, 160, 120));
      write_file(dir / ("broken" + std::to_string(n++) + ".jpg"), "not a picture");
    }
  }
  // Everything a caller could notice is put into one text: the order of groups and files, sizes,
  // the count and the reasons for skipping. Two runs then agree only if all of it does.
  auto answer = [&](unsigned threads, std::size_t cap) {
    ProgressGuard progress;
    SimilarOptions opt;
    opt.threads = threads;
    opt.max_pictures = cap;
    std::ostringstream out;
    const SimilarScan scan = similar_in_roots({d.str()}, 10, opt);
    for (const DupGroup& g : scan.groups) {
      out << g.size << "/" << g.wasted << ":";
      for (const FileEntry& f : g.files) out << " " << f.path << " " << f.size;
      out << "\n";
    }
    out << "counted " << SCAN_COUNT.load();
    for (const SkipCount& s : scan.skipped) out << "\n" << s.count << " " << s.sentence;
    return out.str();
  };
  // There are 28 readable pictures and 16 broken files. The large cap keeps all 28, while 7 cuts
  // the walk short, where a thread finishing early could push out a picture that came before its
  // own.
  for (std::size_t cap : {kMaxPictures, std::size_t{7}}) {
    const std::string one = answer(1, cap);
    // Two empty answers would be equal as well, so the reference must contain groups and skipped
    // files before it is compared.
    EXPECT_NE(one.find(".jpg"), std::string::npos) << one;  // there are groups to compare
    EXPECT_NE(one.find("pictures couldn't be read"), std::string::npos) << one;
    for (unsigned threads : {2u, 4u, 8u})
      for (int round = 0; round < 3; ++round)
        EXPECT_EQ(answer(threads, cap), one) << threads << " threads, cap " << cap;
  }
}

TEST(SimilarImages, APortraitSqueezedFromALandscapeIsNoLookAlike) {
  TempDir d;
  ProgressGuard progress;
  const Picture wide = test_picture(200, 150);
  const Picture tall = resize_picture(wide, 150, 200);
  // Squeezed to 9 x 8, the two look the same.
  ASSERT_LE(hash_distance(fingerprint(wide), fingerprint(tall)), 10u);
  write_png(d.path() / "wide.png", wide);
  write_png(d.path() / "tall.png", tall);
  write_png(d.path() / "small/wide.png", resize_picture(wide, 100, 75));
  const auto groups = similar_in_roots({d.str()}, 20).groups;
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].files.size(), 2u);
  // Both wide pictures have the same file name in different folders, so checking the name is
  // enough to show that tall.png stayed out.
  for (const FileEntry& f : groups[0].files) EXPECT_EQ(f.name, "wide.png") << f.path;
}

// Pictures that could not be read are counted by why in the progress slot
// beside the groups; when none could be read the command fails with that.
TEST(SimilarImages, SaysWhatItCouldNotRead) {
  using namespace std::chrono_literals;
  ProgressGuard progress;
  // The second limit is the one the hanging row meets: 400 ms, reported as 0.4 s.
  ShortDeadlines limits(300ms, 400ms, 600ms);
  const char* broken = "1 picture couldn't be read";
  struct Row {
    const char* what;
    std::string sips;  // its script; empty: no sips
    std::string why;
  };
  const Row rows[] = {
      {"no sips", "", "`sips` could not be started."},
      {"sips fails", "echo 'Error: unable to render' >&2; exit 1", "`sips` failed: Error: unable to render"},
      {"sips prints junk and exits 0", "echo junk", "`sips` gave an answer that could not be read."},
      {"sips hangs", "hangs", "`sips` did not answer within 0.4 s."},
  };
  for (const Row& r : rows) {
    TempDir d;
    // Each row has its own set of tools, so the script of one row can't answer for the next, and
    // the first row really has no sips.
    FakeTools tools;
    if (r.sips == "hangs")
      tools.add_hanging("sips");
    else if (!r.sips.empty())
      tools.add_script("sips", r.sips);
    write_file(d.path() / "IMG_1.HEIC", "heic");
    write_file(d.path() / "sub/IMG_2.heic", "heic");
    const std::string args = nlohmann::json{{"path", d.str()}}.dump();
    // Both files fail for the same reason and are counted together in one sentence, not listed one
    // by one.
    const std::string heics = "2 pictures couldn't be read \u2014 " + r.why;
    call_text("begin_scan");
    // Nothing in the folder could be read, so an empty list would be misleading and the command
    // fails with the reason.
    EXPECT_EQ(call_text("find_similar_images", args), "err " + heics) << r.what;

    const Picture src = test_picture(320, 240);
    // Two readable pictures turn the same HEIC failures from an error into a note beside the
    // groups.
    write_jpeg(d.path() / "a.jpg", src);
    write_jpeg(d.path() / "sub/b.jpg", resize_picture(src, 160, 120));
    write_file(d.path() / "c.png", "not a picture");
    call_text("begin_scan");
    EXPECT_EQ(names(groups_of(call_text("find_similar_images", args))), "a.jpg b.jpg") << r.what;
    const auto progress_now = nlohmann::json::parse(call_text("scan_progress").substr(3));
    // Three is this scan's own count, two HEICs and one PNG, without the two skipped in the scan
    // before.
    EXPECT_EQ(progress_now["skipped"], 3) << r.what;
    // Different reasons get a sentence each, joined by a middle dot, with the two HEICs ahead of
    // the single PNG.
    EXPECT_EQ(progress_now["skipped_note"], heics + " \u00B7 " + broken) << r.what;
  }
  // Permission bits don't hold root back, so the locked folder would be readable and the check
  // below would fail.
  if (running_as_root()) return;
  TempDir d;
  const fs::path locked = d.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(call_text("find_similar_images", nlohmann::json{{"path", locked.string()}}.dump()),
            "err Couldn't read " + locked.string() + " \u2014 Keelbrix isn't allowed to look inside it.");
  // The permissions are given back before d goes out of scope, since deleting a tree means opening
  // its folders.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(SimilarImages, PersonalScan) {
  TempHome home;
  ProgressGuard progress;
  // The new home has no photo folders yet, and that is an error, not an empty result.
  EXPECT_EQ(call_text("scan_personal_similar"), "err No photo folders found.");
  // Downloads stays empty but exists, and so it is named in the root text of the answer.
  home.dir("Downloads");
  write_jpeg(home / "Pictures/a.jpg", test_picture(300, 200));
  // This picture and the one in Documents equal Pictures/a.jpg, so either would join the group if
  // the scan went into a photo library or outside its own folders.
  write_jpeg(home / "Pictures/Photos.photoslibrary/a.jpg", test_picture(300, 200));
  write_jpeg(home / "Documents/a.jpg", test_picture(300, 200));
  write_jpeg(home / "Desktop/b.jpg", test_picture(150, 100));
  // The answer is compared as raw text, so the order of the keys and the unescaped middle dot are
  // checked too. The copy on the Desktop is the smaller file and makes up all of wasted.
  EXPECT_EQ(call_text("scan_personal_similar"),
            "ok {\"root\":\"Pictures \xC2\xB7 Desktop \xC2\xB7 Downloads\",\"groups\":[{\"size\":" +
                std::to_string(fs::file_size(home / "Pictures/a.jpg")) +
                ",\"wasted\":" + std::to_string(fs::file_size(home / "Desktop/b.jpg")) + ",\"files\":[{\"path\":\"" +
                (home / "Pictures/a.jpg").string() +
                "\",\"name\":\"a.jpg\",\"size\":" + std::to_string(fs::file_size(home / "Pictures/a.jpg")) +
                "},{\"path\":\"" + (home / "Desktop/b.jpg").string() +
                "\",\"name\":\"b.jpg\",\"size\":" + std::to_string(fs::file_size(home / "Desktop/b.jpg")) + "}]}]}");
  ScopedEnv env;
  // Without HOME the folders can't even be named, which has its own message, different from having
  // no photo folders.
  env.unset("HOME");
  EXPECT_EQ(call_text("scan_personal_similar"), "err Couldn't locate your home folder.");
}

}  // namespace
}  // namespace kb
