#include "finders/images/lookalikes.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "base/os_error.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "finders/finder_walk.h"
#include "finders/images/fingerprint.h"
#include "finders/images/heic.h"
#include "finders/images/image_io.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/work_share.h"

namespace kb {

std::uint32_t clamp_threshold(std::uint32_t t) { return std::clamp<std::uint32_t>(t, 2, 20); }

namespace {

enum class Shape { neither, landscape, portrait };

// Landscape when the width is at least 1.2 x the height, portrait the other
// way round.
Shape shape_of(const Img& i) {
  const std::uint64_t w = i.width, h = i.height;
  if (w == 0 || h == 0) return Shape::neither;
  if (w * 5 >= h * 6) return Shape::landscape;
  if (h * 5 >= w * 6) return Shape::portrait;
  return Shape::neither;
}

}  // namespace

std::vector<DupGroup> group_lookalikes(const std::vector<Img>& images, std::uint32_t t) {
  t = clamp_threshold(t);
  struct Group {
    std::vector<std::size_t> members;
    Shape shape;  // the orientation of its members that have one
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Shape shape = shape_of(images[i]);
    bool placed = false;
    for (Group& g : groups) {
      if (shape != Shape::neither && g.shape != Shape::neither && shape != g.shape) continue;
      if (hash_distance(images[g.members.front()].hash, images[i].hash) <= t) {
        g.members.push_back(i);
        if (g.shape == Shape::neither) g.shape = shape;
        placed = true;
        break;
      }
    }
    if (!placed) groups.push_back({{i}, shape});
  }
  std::vector<DupGroup> out;
  for (Group& group : groups) {
    std::vector<std::size_t>& g = group.members;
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

std::string pictures_not_read(std::uint64_t count, std::string_view why) {
  std::string s = not_read_text(count, "picture", "pictures");
  if (!why.empty()) s += " \u2014 " + std::string(why);
  return s;
}

namespace {

struct Print {
  std::uint64_t hash = 0;
  std::uint32_t width = 0, height = 0;
};

// A picture that gave no fingerprint fails as a HEIC conversion does; one a
// decoder refused carries no text.
std::expected<Print, HeicError> picture_fingerprint(ImageDecoder& decoder, const std::string& path, ImageFormat format,
                                                    StallGuard& stalls) {
  std::optional<Picture> pic;
  if (format == ImageFormat::heic) {
    auto thumb = heic_thumb(path, &stalls);
    if (!thumb) return std::unexpected(std::move(thumb.error()));
    pic = std::move(*thumb);
  } else {
    DecodeOptions opt;
    opt.no_follow = true;
    if (format == ImageFormat::jpeg) opt.jpeg_scale = jpeg_finder_scale;
    pic = decoder.decode(path, format, opt);
  }
  if (!pic) return std::unexpected(HeicError{});
  const Print print{fingerprint(*pic), pic->width, pic->height};
  decoder.recycle(std::move(*pic));
  return print;
}

unsigned decoder_threads(unsigned asked) {
  if (asked) return asked;
  return pool_threads(available_processors());
}

// The walk in front of the decoders and the outcomes behind them, by walk
// position. The decoding threads come from a work share: each picture is a
// task, and the calling thread, which walks, decodes too while the window of
// pictures whose outcome is not known yet is full.
class DecodePipeline {
 public:
  DecodePipeline(std::size_t max, unsigned threads, const std::function<void()>& after)
      : max_(max),
        window_(std::size_t{threads} * 4),
        after_(after),
        decoders_(threads),
        share_(threads, WorkOrder::oldest_first, [this](std::size_t& idx, unsigned w) { decode(idx, w); }) {
    share_.start();
  }
  // Drops the pictures not taken yet; the share joins its threads.
  ~DecodePipeline() { share_.stop(); }

  // False when the walk should stop (enough kept, or a stop request).
  bool push(std::string path, std::string name, ImageFormat format, std::uint64_t size) {
    std::size_t idx;
    {
      std::unique_lock l(m_);
      while (!done_enough() && !has_room()) {
        l.unlock();
        share_.help_while([&] {
          std::lock_guard l2(m_);
          return !done_enough() && !has_room();
        });
        l.lock();
        // Nothing left to take: every picture of the window is being
        // decoded, so wait for one of them.
        room_.wait(l, [&] { return done_enough() || has_room() || share_.queued() > 0; });
      }
      if (done_enough()) return false;
      jobs_.push_back(Job{std::move(path), std::move(name), format, size, State::pending, 0, 0, 0, {}});
      idx = jobs_.size() - 1;
    }
    share_.push(idx);
    return true;
  }
  bool stopped() {
    std::lock_guard l(m_);
    return done_enough();
  }

  // Waits for the decoders and gives the kept pictures in walk order, and
  // the pictures that failed among those a one-thread run would have tried,
  // counted by why. Rethrows what a decoding threw.
  std::vector<Img> finish(std::vector<SkipCount>* failed = nullptr) {
    share_.drain();
    std::lock_guard l(m_);
    std::vector<Img> out;
    std::uint64_t counted = kept_;
    std::vector<std::pair<HeicError::Kind, SkipCount>> why;
    for (Job& j : jobs_) {
      if (out.size() >= max_) break;
      if (j.state == State::failed) {
        auto it = std::ranges::find(why, j.why.kind, &std::pair<HeicError::Kind, SkipCount>::first);
        if (it == why.end()) it = why.insert(why.end(), {j.why.kind, SkipCount{0, std::move(j.why.text)}});
        ++it->second.count;
      }
      if (j.state != State::ok) continue;
      out.push_back(Img{std::move(j.path), std::move(j.name), j.hash, j.size, j.width, j.height});
    }
    // The tools' failures first, then the pictures a decoder refused.
    std::ranges::stable_sort(why, {}, [](const auto& w) { return w.first == HeicError::Kind::unreadable; });
    if (failed)
      for (auto& [kind, s] : why) failed->push_back(SkipCount{s.count, pictures_not_read(s.count, s.sentence)});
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
    std::uint32_t width, height;
    HeicError why;  // of a picture that failed
  };

  // Called with m_ held.
  bool done_enough() const { return broken_ || kept_ >= max_ || scan_cancelled(); }
  bool has_room() const { return jobs_.size() - prefix_ < window_; }

  // Decodes one picture on thread w with that thread's decoder and moves the
  // known prefix on. Once enough pictures are known, or on a stop request,
  // the pictures still queued are dropped.
  void decode(std::size_t idx, unsigned w) {
    std::string path;
    ImageFormat format;
    bool enough;
    {
      std::lock_guard l(m_);
      enough = done_enough();
      if (!enough) {
        path = jobs_[idx].path;
        format = jobs_[idx].format;
      }
    }
    if (!enough) enough = settle(idx, w, path, format);
    room_.notify_all();
    if (enough) share_.stop();
  }

  // Whether enough pictures are known once this one's outcome is in.
  bool settle(std::size_t idx, unsigned w, const std::string& path, ImageFormat format) {
    std::expected<Print, HeicError> print = std::unexpected(HeicError{});
    try {
      print = picture_fingerprint(decoders_[w], path, format, stalls_);
      if (print && after_) after_();
    } catch (...) {
      // The share carries the exception to finish(); the walk stops here.
      {
        std::lock_guard l(m_);
        broken_ = true;
      }
      room_.notify_all();
      throw;
    }
    std::lock_guard l(m_);
    Job& job = jobs_[idx];
    job.state = print ? State::ok : State::failed;
    if (print) {
      job.hash = print->hash;
      job.width = print->width;
      job.height = print->height;
    } else {
      job.why = std::move(print.error());
    }
    while (prefix_ < jobs_.size() && jobs_[prefix_].state != State::pending) {
      if (jobs_[prefix_].state == State::ok && kept_ < max_) {
        ++kept_;
        SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      }
      ++prefix_;
    }
    return done_enough();
  }

  const std::size_t max_;
  const std::size_t window_;
  const std::function<void()>& after_;
  std::mutex m_;
  std::condition_variable room_;
  std::deque<Job> jobs_;
  std::size_t prefix_ = 0;              // first position whose outcome is not known yet
  std::size_t kept_ = 0;                // pictures decoded before prefix_, at most max_
  bool broken_ = false;                 // a decoding threw
  StallGuard stalls_;                   // a sips that hung converts no more photos
  std::vector<ImageDecoder> decoders_;  // one per thread of the share, by its number
  // Last: its threads go before what they use.
  WorkShare<std::size_t> share_;
};

}  // namespace

SimilarScan similar_in_roots(const std::vector<std::string>& roots, std::uint32_t threshold,
                             const SimilarOptions& opt) {
  const std::uint32_t t = clamp_threshold(threshold);
  SimilarScan scan;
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
    images = pipe.finish(&scan.skipped);
    scan.unread_folders = walk.unread().total();
  }
  for (Img& i : images) i.path = utf8_lossy(i.path);
  scan.pictures = images.size();
  scan.groups = group_lookalikes(images, t);
  return scan;
}

namespace {

// The groups, with what was skipped put into the progress slot; or, when
// pictures were met and none of them could be read (and no stop request
// cut the scan short), the failure saying why.
std::expected<std::vector<DupGroup>, std::string> answer_scan(SimilarScan scan, std::uint64_t unread_starts = 0) {
  if (scan.pictures == 0 && !scan.skipped.empty() && !scan_cancelled()) {
    std::string text;
    for (const SkipCount& s : scan.skipped) text += (text.empty() ? "" : " \u00B7 ") + s.sentence;
    return std::unexpected(std::move(text));
  }
  for (const SkipCount& s : scan.skipped) scan_skipped(s.count, s.sentence);
  const std::uint64_t folders = unread_starts + scan.unread_folders;
  scan_skipped(folders, folders_not_read(folders));
  return std::move(scan.groups);
}

}  // namespace

std::expected<std::vector<DupGroup>, std::string> similar_images_impl(const std::string& path,
                                                                      std::uint32_t threshold) {
  if (!sys::stat(path, /*follow=*/true)) return std::unexpected("Path not found: " + path);
  if (auto err = sys::unopenable_dir(path)) return std::unexpected(couldnt_read_text(shown_path(path), *err));
  return answer_scan(similar_in_roots({path}, threshold));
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
  // The folders that cannot be listed are counted; when none can, the scan
  // fails.
  std::vector<std::string> readable;
  std::optional<int> first_err;
  for (const std::string& r : roots) {
    auto err = sys::unopenable_dir(r);
    if (!err)
      readable.push_back(r);
    else if (!first_err)
      first_err = err;
  }
  if (readable.empty()) return std::unexpected(couldnt_read_text(label, *first_err, roots.size() > 1));
  auto groups = answer_scan(similar_in_roots(readable, kSimilarDefaultThreshold), roots.size() - readable.size());
  if (!groups) return std::unexpected(std::move(groups.error()));
  return PersonalDuplicateScan{std::move(label), std::move(*groups)};
}

}  // namespace kb
