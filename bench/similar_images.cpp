// The look-alike finder against `findimagedupes -R -t 90%` on the same
// generated photo folder.
//
//   similar_images [originals] [runs] [--ours-only]
//                                  (defaults: 50 originals, about 200 pictures, 3 runs)
//
// Generates, seeded and on all processors, photo-like JPEGs of 2000 x 1500
// (gradients, soft shapes, noise) with our own encoder: each original gets 1
// to 3 look-alikes (resized and recompressed, resized, cropped 3-6 %,
// brightened 10-25 %, recompressed, now and then a PNG copy), and about as
// many unrelated pictures as originals are added, a third of them near
// misses drawn on an original's background. The truth is each file's origin.
// After one warm-up of each it alternates `keelbrix-call find_similar_images`
// and findimagedupes, scores both by pair precision and recall, prints the
// medians and the scores and, as its last line, "ratio <ours / theirs>".
// Exits 1 when our precision is below 1.0. The folder is removed at the end.
// --ours-only scores our answer alone (for tuning the pictures); with
// KB_BENCH_VERBOSE set every wrongly grouped pair is printed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "finders/images/image_io.h"
#include "finders/images/resample.h"

namespace {

using namespace kb::bench;
using kb::Picture;

// A soft elliptical shape. Centre x, y and radii rx, ry are fractions of the picture's width and
// height, so a scene does not depend on a pixel size; r, g, b run from 0 to 255 and a is the
// opacity at the centre.
struct Blob {
  double x, y, rx, ry, r, g, b, a;
};

// A colour gradient from c0 to c1 in the direction of angle (radians), with blobs painted over it
// in vector order, so a later blob covers an earlier one.
struct Scene {
  double angle;
  double c0[3], c1[3];
  std::vector<Blob> blobs;
};

Scene random_background(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  Scene s;
  s.angle = u(rng) * 2 * M_PI;
  // A gentle gradient: the shapes, not the sky, make a picture.
  for (int k = 0; k < 3; ++k) {
    // c0 falls in 60 to 200 and c1 within 30 of it, so the two ends of the gradient stay close
    // while blob colours use the full 0 to 255.
    s.c0[k] = 60 + 140 * u(rng);
    s.c1[k] = std::clamp(s.c0[k] + 60 * (u(rng) - 0.5), 0.0, 255.0);
  }
  return s;
}

// Appends n blobs and keeps those already there. The random draws in the braces are evaluated left
// to right, so reordering the fields changes the pictures that a given seed produces.
void add_blobs(Scene& s, std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < n; ++i)
    s.blobs.push_back(Blob{u(rng), u(rng), 0.05 + 0.15 * u(rng), 0.05 + 0.15 * u(rng), 255 * u(rng), 255 * u(rng),
                           255 * u(rng), 0.8 + 0.2 * u(rng)});
}

// Renders the scene at 500 x 375, enlarges it bilinearly to w x h and adds
// grain.
Picture render(const Scene& s, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  const std::uint32_t lw = 500, lh = 375;
  std::vector<float> low(std::size_t{lw} * lh * 3);
  const double ca = std::cos(s.angle), sa = std::sin(s.angle);
  for (std::uint32_t y = 0; y < lh; ++y)
    for (std::uint32_t x = 0; x < lw; ++x) {
      const double fx = (x + 0.5) / lw, fy = (y + 0.5) / lh;
      // Projects the point on the gradient direction, measured from the centre. At angle 0, t is
      // simply fx; at 45 degrees a corner reaches 0.5 + 0.707 = 1.207, which is why t is clamped.
      const double t = std::clamp(0.5 + ((fx - 0.5) * ca + (fy - 0.5) * sa), 0.0, 1.0);
      double c[3];
      for (int k = 0; k < 3; ++k) c[k] = s.c0[k] * (1 - t) + s.c1[k] * t;
      for (const Blob& b : s.blobs) {
        const double dx = (fx - b.x) / b.rx, dy = (fy - b.y) / b.ry;
        // Gaussian falloff: full opacity b.a at the centre, about 0.135 of it at one radius. There
        // is no hard edge, so a blob fades into whatever was painted before it.
        const double a = b.a * std::exp(-(dx * dx + dy * dy) * 2);
        c[0] = c[0] * (1 - a) + b.r * a;
        c[1] = c[1] * (1 - a) + b.g * a;
        c[2] = c[2] * (1 - a) + b.b * a;
      }
      for (int k = 0; k < 3; ++k) low[(std::size_t{y} * lw + x) * 3 + k] = static_cast<float>(c[k]);
    }
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = 3;
  p.pixels.resize(std::size_t{w} * h * 3);
  // The grain comes from the file's own seed, so a copy rendered from the same scene as its
  // original still differs from it pixel by pixel.
  std::minstd_rand grain(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Maps pixel centres to pixel centres. For h = 1500, row 0 gives 0.125 - 0.5 = -0.375, clamped
    // to 0, and row 1499 gives 374.375, clamped to 374; y1 is then held at 374 too, so no read
    // passes the last row.
    const double sy = std::clamp((y + 0.5) * lh / h - 0.5, 0.0, lh - 1.0);
    const std::uint32_t y0 = static_cast<std::uint32_t>(sy), y1 = std::min(y0 + 1, lh - 1);
    const double wy = sy - y0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) * lw / w - 0.5, 0.0, lw - 1.0);
      const std::uint32_t x0 = static_cast<std::uint32_t>(sx), x1 = std::min(x0 + 1, lw - 1);
      const double wx = sx - x0;
      // One value from -6 to 6 is shared by the three channels, so the grain changes brightness
      // rather than hue.
      const int noise = static_cast<int>(grain() % 13) - 6;
      for (int k = 0; k < 3; ++k) {
        auto at = [&](std::uint32_t xx, std::uint32_t yy) { return low[(std::size_t{yy} * lw + xx) * 3 + k]; };
        const double v =
            (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        // Clamping before the cast matters: a sum such as 253 + 6 does not fit in a byte.
        p.pixels[(std::size_t{y} * w + x) * 3 + k] = static_cast<std::uint8_t>(std::clamp(v + noise, 0.0, 255.0));
      }
    }
  }
  return p;
}

// Cuts frac off all four sides: 0.05 of 2000 x 1500 removes 100 columns left and right and 75 rows
// top and bottom, leaving 1800 x 1350. frac must stay below 0.5, or the unsigned sizes would wrap.
// Expects 3 channels.
Picture crop(const Picture& p, double frac) {
  const std::uint32_t dx = static_cast<std::uint32_t>(p.width * frac), dy = static_cast<std::uint32_t>(p.height * frac);
  Picture out;
  out.width = p.width - 2 * dx;
  out.height = p.height - 2 * dy;
  out.channels = 3;
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::copy_n(&p.pixels[((std::size_t{y} + dy) * p.width + dx) * 3], std::size_t{out.width} * 3,
                &out.pixels[std::size_t{y} * out.width * 3]);
  return out;
}

// Takes the picture by value and changes that copy. Bright values saturate: at f = 1.25, 200
// becomes 250 but 240 would be 300 and stops at 255, so highlights lose detail as in an
// overexposed photo.
Picture brighten(Picture p, double f) {
  for (auto& v : p.pixels) v = static_cast<std::uint8_t>(std::min(255.0, v * f));
  return p;
}

// False when encoding gives nothing or the write fails; generate() turns either into a failed run.
bool save_jpeg(const Picture& p, int q, const std::string& path) {
  auto bytes = kb::encode_jpeg(p, q);
  return bytes && write_bytes(path, bytes->data(), bytes->size());
}

// Uses libpng's simplified API, which needs the version field set first. The row stride of 0 means
// tightly packed rows, which matches how render() and scaled() lay out RGB pixels.
bool save_png(const Picture& p, const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path.c_str(), 0, p.pixels.data(), 0, nullptr) != 0;
}

Picture scaled(const Picture& p, double f) {
  return kb::resize_picture(p, static_cast<std::uint32_t>(p.width * f), static_cast<std::uint32_t>(p.height * f));
}

// One file to write: its origin and how to make it.
struct FilePlan {
  std::string name;
  int origin;
  // An index, because scenes still grows while plans are made and a pointer into it could dangle.
  int scene;  // index into scenes
  int variant;
  // Drives both the grain and the strength of the variant, so a file's content does not depend on
  // which thread makes it.
  std::uint32_t seed;
};

// The truth: file name -> origin.
using Truth = std::map<std::string, int>;

// Works in two phases: one thread draws all plans from a fixed seed, then workers render them in
// any order. The same originals count therefore gives the same plans whatever the number of
// processors.
bool generate(const std::string& dir, std::size_t originals, Truth& truth) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Scene> scenes;
  std::vector<FilePlan> plans;
  int origin = 0;
  for (std::size_t i = 0; i < originals; ++i, ++origin) {
    Scene s = random_background(rng);
    // Copied before the blobs are added, so a near miss shares only the gradient.
    Scene bg = s;
    add_blobs(s, rng, 8 + static_cast<int>(rng() % 5));
    const int sc = static_cast<int>(scenes.size());
    scenes.push_back(s);
    plans.push_back({"orig" + std::to_string(i) + ".jpg", origin, sc, 0, static_cast<std::uint32_t>(rng())});
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      int variant = 1 + static_cast<int>(rng() % 5);
      if (i % 12 == 0 && k == 0) variant = 6;  // a PNG copy now and then
      plans.push_back({"copy" + std::to_string(i) + "_" + std::to_string(k) + (variant == 6 ? ".png" : ".jpg"), origin,
                       sc, variant, static_cast<std::uint32_t>(rng())});
    }
    if (i % 3 == 0) {
      // A near miss: the same background with other shapes.
      ++origin;
      add_blobs(bg, rng, 8 + static_cast<int>(rng() % 5));
      scenes.push_back(bg);
      plans.push_back({"near" + std::to_string(i) + ".jpg", origin, static_cast<int>(scenes.size()) - 1, 0,
                       static_cast<std::uint32_t>(rng())});
    }
  }
  // For 50 originals this adds 33 pictures; with the 17 near misses that makes 50 unrelated ones.
  for (std::size_t i = 0; i < originals * 2 / 3; ++i, ++origin) {
    Scene s = random_background(rng);
    add_blobs(s, rng, 8 + static_cast<int>(rng() % 5));
    scenes.push_back(s);
    plans.push_back({"other" + std::to_string(i) + ".jpg", origin, static_cast<int>(scenes.size()) - 1, 0,
                     static_cast<std::uint32_t>(rng())});
  }
  // Keyed by full path, since score() looks up the paths exactly as the two finders report them.
  for (const FilePlan& s : plans) truth[dir + "/" + s.name] = s.origin;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto worker = [&] {
    // The atomic increment hands each plan to a single worker. A stop ends the loop with ok still
    // true, so main calls stop_point() before it looks at the result.
    for (std::size_t i; !stopping() && (i = next++) < plans.size();) {
      const FilePlan& s = plans[i];
      std::mt19937 r(s.seed);
      std::uniform_real_distribution<double> v(0, 1);
      Picture base = render(scenes[static_cast<std::size_t>(s.scene)], 2000, 1500, s.seed);
      const std::string path = dir + "/" + s.name;
      bool done = false;
      // Variant 0 is the original; 1 to 6 are its look-alikes. An unlisted number leaves done
      // false and fails the run.
      switch (s.variant) {
        case 0: done = save_jpeg(base, 92, path); break;
        case 1: done = save_jpeg(scaled(base, 0.5 + 0.3 * v(r)), 70, path); break;
        case 2: done = save_jpeg(scaled(base, 0.4 + 0.4 * v(r)), 90, path); break;
        case 3: done = save_jpeg(crop(base, 0.03 + 0.03 * v(r)), 88, path); break;
        case 4: done = save_jpeg(brighten(base, 1.10 + 0.15 * v(r)), 88, path); break;
        case 5: done = save_jpeg(base, 55, path); break;
        case 6: done = save_png(scaled(base, 0.5), path); break;
      }
      if (!done) ok = false;
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency() may return 0 when the count is unknown; at least one worker is needed.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) threads.emplace_back(worker);
  // The workers hold references to locals of this function, so they must be joined before it
  // returns.
  for (auto& t : threads) t.join();
  return ok;
}

using Groups = std::vector<std::vector<std::string>>;

// Replaces groups only after a successful call, so a failure leaves the earlier answer in place.
bool ours(const std::string& dir, Groups& groups) {
  auto ok = call_ok(KB_CALL_EXE, "find_similar_images", {{"path", dir}});
  if (!ok) return false;
  groups.clear();
  for (const auto& g : *ok) {
    std::vector<std::string> files;
    for (const auto& f : g["files"]) files.push_back(f["path"].get<std::string>());
    groups.push_back(std::move(files));
  }
  return true;
}

// Reads one group per output line and splits it at whitespace, which relies on paths without
// spaces. Lines with fewer than two names form no pair and are dropped.
bool theirs(const std::string& dir, Groups& groups) {
  std::string out;
  if (!run_for_output({"findimagedupes", "-R", "-t", "90%", dir}, out)) {
    std::fprintf(stderr, "findimagedupes failed\n");
    return false;
  }
  groups.clear();
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> files;
    for (std::string w; words >> w;) files.push_back(w);
    if (files.size() > 1) groups.push_back(std::move(files));
  }
  return true;
}

struct Score {
  double precision, recall;
  std::size_t pairs;
};

// Judges pairs, not groups: a group of 4 counts as 6 pairs. If an origin has 3 files and the
// finder groups 2 of them with a stranger, 1 of 3 predicted pairs is right and 1 of 3 true pairs
// is found, so precision and recall are both 0.333.
Score score(const Groups& groups, const Truth& truth) {
  std::size_t predicted = 0, right = 0;
  for (const auto& g : groups)
    for (std::size_t a = 0; a < g.size(); ++a)
      for (std::size_t b = a + 1; b < g.size(); ++b) {
        ++predicted;
        auto ia = truth.find(g[a]), ib = truth.find(g[b]);
        // A path missing from the truth makes the pair wrong rather than ignored.
        const bool ok = ia != truth.end() && ib != truth.end() && ia->second == ib->second;
        right += ok;
        if (!ok && std::getenv("KB_BENCH_VERBOSE"))
          std::fprintf(stderr, "wrong pair: %s %s\n", g[a].c_str(), g[b].c_str());
      }
  std::map<int, std::size_t> per_origin;
  for (const auto& [name, o] : truth) ++per_origin[o];
  std::size_t all = 0;
  // An origin with 4 files adds 6 true pairs; one with a single file adds none.
  for (const auto& [o, n] : per_origin) all += n * (n - 1) / 2;
  // No predicted pairs gives precision 1.0, so a finder that reports nothing shows up only in its
  // recall.
  return {predicted ? static_cast<double>(right) / predicted : 1.0, all ? static_cast<double>(right) / all : 1.0,
          predicted};
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_tree_args(argc, argv, "similar_images", 50, 3);
  if (!args) return 2;
  auto made = make_temp_root("similar-images");
  if (!made) return 1;
  const std::string dir = *made;
  plan("similar_images",
       std::to_string(args->files) + " originals with their look-alikes and unrelated pictures (about " +
           std::to_string(args->files * 4) + " pictures of 2000 x 1500)",
       args->runs, dir);
  Truth truth;
  auto t0 = Clock::now();
  const bool generated = generate(dir, args->files, truth);
  stop_point();
  if (!generated) {
    std::fprintf(stderr, "could not write the pictures\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::printf("%zu pictures (%zu originals) of 2000 x 1500, made in %.0f ms\n", truth.size(), args->files,
              ms_since(t0));
  std::fflush(stdout);

  const bool ours_only = argc > 3 && std::string(argv[3]) == "--ours-only";
  int status = 0;
  Groups g_ours, g_theirs;
  if (ours_only) {
    auto a = Clock::now();
    status = ours(dir, g_ours) ? 0 : 1;
    const Score so = score(g_ours, truth);
    std::printf("find_similar_images  %.0f ms  groups %zu  pairs %zu  precision %.3f  recall %.3f\n", ms_since(a),
                g_ours.size(), so.pairs, so.precision, so.recall);
    std::filesystem::remove_all(dir);
    // A failed call leaves no groups and thus precision 1.0, so status has to be tested as well.
    return status || so.precision < 1.0;
  }
  std::vector<double> t_ours, t_theirs;
  // Untimed, so that both programs meet the files already read once.
  if (!ours(dir, g_ours) || !theirs(dir, g_theirs)) status = 1;  // warm-up
  for (int r = 0; r < args->runs && status == 0; ++r) {
    auto a = Clock::now();
    if (!ours(dir, g_ours)) status = 1;
    t_ours.push_back(ms_since(a));
    auto b = Clock::now();
    if (!theirs(dir, g_theirs)) status = 1;
    t_theirs.push_back(ms_since(b));
    say_run(r, args->runs, {{"ours", t_ours.back()}, {"findimagedupes", t_theirs.back()}});
  }
  if (status == 0) {
    // Scores the groups of the last run, as each run replaces the ones before.
    const Score so = score(g_ours, truth), st = score(g_theirs, truth);
    std::printf("find_similar_images  median %.0f ms  groups %zu  pairs %zu  precision %.3f  recall %.3f\n",
                median(t_ours), g_ours.size(), so.pairs, so.precision, so.recall);
    std::printf("findimagedupes       median %.0f ms  groups %zu  pairs %zu  precision %.3f  recall %.3f\n",
                median(t_theirs), g_theirs.size(), st.pairs, st.precision, st.recall);
    if (so.precision < 1.0) {
      std::fprintf(stderr, "our precision is below 1.0\n");
      status = 1;
    }
    // Lower recall only warns; precision alone decides the exit status.
    if (so.recall < st.recall) std::fprintf(stderr, "our recall is below findimagedupes'\n");
    std::printf("ratio %.4f\n", median(t_ours) / median(t_theirs));
  }
  std::filesystem::remove_all(dir);
  return status;
}
