#include "finders/images/lookalikes.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/sys.h"
#include "base/utf8.h"
#include "finders/finder_walk.h"
#include "finders/images/fingerprint.h"
#include "finders/images/heic.h"
#include "finders/images/image_io.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/progress.h"

namespace kb {

std::uint32_t clamp_threshold(std::uint32_t t) { return std::clamp<std::uint32_t>(t, 2, 20); }

std::vector<DupGroup> group_lookalikes(const std::vector<Img>& images, std::uint32_t t) {
  t = clamp_threshold(t);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < images.size(); ++i) {
    bool placed = false;
    for (auto& g : groups) {
      if (hash_distance(images[g.front()].hash, images[i].hash) <= t) {
        g.push_back(i);
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({i});
  }
  std::vector<DupGroup> out;
  for (auto& g : groups) {
    if (g.size() < 2) continue;
    std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) { return images[a].size > images[b].size; });
    DupGroup d;
    d.size = images[g.front()].size;
    std::uint64_t total = 0;
    for (std::size_t i : g) {
      total += images[i].size;
      d.files.push_back(FileEntry{images[i].path, images[i].name, images[i].size});
    }
    d.wasted = total > d.size ? total - d.size : 0;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
  return out;
}

namespace {

std::optional<std::uint64_t> picture_fingerprint(ImageDecoder& decoder, const std::string& path, ImageFormat format,
                                                 StallGuard& stalls) {
  std::optional<Picture> pic;
  if (format == ImageFormat::heic) {
    pic = heic_thumb(path, &stalls);
  } else {
    DecodeOptions opt;
    opt.no_follow = true;
    if (format == ImageFormat::jpeg) opt.jpeg_scale = jpeg_finder_scale;
    pic = decoder.decode(path, format, opt);
  }
  if (!pic) return std::nullopt;
  const std::uint64_t hash = fingerprint(*pic);
  decoder.recycle(std::move(*pic));
  return hash;
}

unsigned decoder_threads(unsigned asked) {
  if (asked) return asked;
  return std::clamp(available_processors().value_or(4u), 2u, 8u);
}

// The walk in front of the decoders and the outcomes behind them, by walk
// position.
class DecodePipeline {
 public:
  DecodePipeline(std::size_t max, unsigned threads, const std::function<void()>& after)
      : max_(max), window_(std::size_t{threads} * 4), after_(after) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~DecodePipeline() { finish(); }

  // False when the walk should stop (enough kept, or a stop request).
  bool push(std::string path, std::string name, ImageFormat format, std::uint64_t size) {
    std::unique_lock l(m_);
    room_.wait(l, [&] { return done_enough() || jobs_.size() - prefix_ < window_; });
    if (done_enough()) return false;
    jobs_.push_back(Job{std::move(path), std::move(name), format, size, State::pending, 0});
    queue_.push_back(jobs_.size() - 1);
    work_.notify_one();
    return true;
  }
  bool stopped() {
    std::lock_guard l(m_);
    return done_enough();
  }

  // Waits for the decoders and gives the kept pictures in walk order.
  std::vector<Img> finish() {
    {
      std::lock_guard l(m_);
      walk_done_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    std::vector<Img> out;
    std::uint64_t counted = kept_;
    for (Job& j : jobs_) {
      if (out.size() >= max_) break;
      if (j.state != State::ok) continue;
      out.push_back(Img{std::move(j.path), std::move(j.name), j.hash, j.size});
    }
    // Pictures decoded past the counted prefix (after a stop request) count
    // now that they are kept.
    if (out.size() > counted) SCAN_COUNT.fetch_add(out.size() - counted, std::memory_order_relaxed);
    kept_ = out.size();
    jobs_.clear();
    return out;
  }

 private:
  enum class State { pending, ok, failed };
  struct Job {
    std::string path, name;
    ImageFormat format;
    std::uint64_t size;
    State state;
    std::uint64_t hash;
  };

  bool done_enough() const { return kept_ >= max_ || scan_cancelled(); }

  void work() {
    ImageDecoder decoder;
    for (;;) {
      std::size_t idx;
      std::string path;
      ImageFormat format;
      {
        std::unique_lock l(m_);
        work_.wait(l, [&] { return !queue_.empty() || walk_done_ || done_enough(); });
        if (done_enough() || queue_.empty()) {
          if (done_enough() || walk_done_) {
            room_.notify_all();
            return;
          }
          continue;
        }
        idx = queue_.front();
        queue_.pop_front();
        path = jobs_[idx].path;
        format = jobs_[idx].format;
      }
      std::optional<std::uint64_t> hash = picture_fingerprint(decoder, path, format, stalls_);
      if (hash && after_) after_();
      {
        std::lock_guard l(m_);
        jobs_[idx].state = hash ? State::ok : State::failed;
        jobs_[idx].hash = hash.value_or(0);
        while (prefix_ < jobs_.size() && jobs_[prefix_].state != State::pending) {
          if (jobs_[prefix_].state == State::ok && kept_ < max_) {
            ++kept_;
            SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
          }
          ++prefix_;
        }
      }
      room_.notify_all();
      if (done_enough()) work_.notify_all();
    }
  }

  const std::size_t max_;
  const std::size_t window_;
  const std::function<void()>& after_;
  std::mutex m_;
  std::condition_variable work_, room_;
  std::deque<Job> jobs_;
  std::deque<std::size_t> queue_;
  std::size_t prefix_ = 0;  // first position whose outcome is not known yet
  std::size_t kept_ = 0;    // pictures decoded before prefix_, at most max_
  bool walk_done_ = false;
  StallGuard stalls_;  // a sips that hung converts no more photos
  std::vector<std::thread> workers_;
};

}  // namespace

std::vector<DupGroup> similar_in_roots(const std::vector<std::string>& roots, std::uint32_t threshold,
                                       const SimilarOptions& opt) {
  const std::uint32_t t = clamp_threshold(threshold);
  std::vector<Img> images;
  {
    DecodePipeline pipe(opt.max_pictures, decoder_threads(opt.threads), opt.after_decode);
    FinderWalk walk(roots);
    while (const WalkEntry* e = walk.next()) {
      if (pipe.stopped()) break;
      if (!e->is_file()) continue;
      const ImageFormat format = image_format_for(e->name());
      if (format == ImageFormat::none) continue;
      const std::string path = e->path();
      // Offered for the Trash by its text: a path that is not UTF-8 would
      // name another file.
      if (!utf8_valid(path)) continue;
      if (!pipe.push(path, utf8_lossy(e->name()), format, regular_length(*e))) break;
    }
    images = pipe.finish();
  }
  for (Img& i : images) i.path = utf8_lossy(i.path);
  return group_lookalikes(images, t);
}

std::expected<std::vector<DupGroup>, std::string> similar_images_impl(const std::string& path,
                                                                      std::uint32_t threshold) {
  struct stat st = {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
    return std::unexpected("Path not found: " + path);
  return similar_in_roots({path}, threshold);
}

std::expected<PersonalDuplicateScan, std::string> personal_similar_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("Couldn't locate your home folder."));
  std::vector<std::string> roots = existing_home_subdirs(*home, {"Pictures", "Desktop", "Downloads"});
  if (roots.empty()) return std::unexpected(std::string(kNoPhotoFolders));
  std::string label;
  for (const std::string& n : root_folder_names(roots)) {
    if (!label.empty()) label += " \xC2\xB7 ";
    label += n;
  }
  return PersonalDuplicateScan{std::move(label), similar_in_roots(roots, kSimilarDefaultThreshold)};
}

}  // namespace kb
