#include "finders/folder_sizes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/prefetch.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "services/deadline_workers.h"
#include "services/dir_size.h"
#include "services/folders.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/unread_places.h"
#include "services/work_share.h"

namespace kb {

namespace {

// The name looked up inside a folder to have its listing read ahead; a
// folder that holds an entry of this name has it stat'ed, nothing more.
constexpr std::string_view kListingProbe = ".keelbrix-listing-ahead";
// The listings one worker has asked for and not yet had read.
constexpr unsigned kPrefetchDepth = 64;

struct Kid {
  std::string name;  // as the listing gives it (bytes)
  std::string path;
  std::uint64_t size = 0;
  bool is_dir = false;
  bool private_dir = false;
};

// What the caller and every worker share; the caller may leave first.
//
// The listed folders are taken in listing order. While measuring one, a
// worker gives a subfolder away to a worker with nothing to do (the default
// measuring only; a measurer given as a seam measures whole folders), so one
// big folder is not left to a single worker; a folder's size goes to the
// caller once every part of it is measured.
struct SizingState {
  std::vector<Kid> kids;
  std::vector<std::size_t> work;                             // positions in kids, listing order
  std::function<std::uint64_t(const std::string&)> measure;  // empty: dir_size, shared out
  bool slow_pace = false;                                    // as FolderSizeParams::slow_pace
  DeadlineChannel channel;

  struct Part {
    std::size_t slot;  // position in work
    std::string path;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::size_t next = 0;                 // the next of work to take
  std::deque<Part> parts;               // subfolders given away, not yet taken
  std::vector<std::uint64_t> sums;      // per slot, what its parts measured
  std::vector<std::uint64_t> unread;    // per slot, the folders its parts could not read
  std::vector<std::size_t> unfinished;  // per slot, parts taken or waiting and not yet measured
  std::size_t measuring = 0;            // workers inside a measurement
  std::atomic<std::size_t> waiting{0}, queued{0};
};

// Whether the worker should end: a stop request, or nobody listens.
bool leaving(const SizingState& s) { return scan_cancelled() || !s.channel.receiver_alive(); }

// Counts one part of slot as measured; the slot's size once it is complete
// (called with the lock held).
std::optional<std::uint64_t> part_done(SizingState& s, std::size_t slot, std::uint64_t bytes,
                                       std::uint64_t unread = 0) {
  s.sums[slot] += bytes;
  s.unread[slot] += unread;
  if (--s.unfinished[slot] > 0) return std::nullopt;
  return s.sums[slot];
}

// A worker's own pace: how long its folders take, as a decaying average of
// its measuring time over the folders it met. A slow pace means the folders
// wait on the disk (a cold cache): then the worker hands every subfolder on
// and asks for its listing ahead, so that many folders are read at once
// while each worker waits on one. With a warm cache a folder takes a few
// tens of microseconds and handing each on would cost more than it gives.
class Pace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Pace(bool always_slow) : slow_(always_slow), always_slow_(always_slow) {}

  void part_begins() {
    start_ = Clock::now();
    folders_in_part_ = 1;
  }
  void folder_met() { ++folders_in_part_; }
  void part_ends() {
    busy_ = busy_ * kKeep + std::chrono::duration<double, std::micro>(Clock::now() - start_).count();
    folders_ = folders_ * kKeep + static_cast<double>(folders_in_part_);
    folders_in_part_ = 0;
  }
  // Whether the folders met lately took long each, the part under way
  // counted so far. Once slow, the pace stays slow until the folders take
  // a third of that: reading ahead makes them quicker, and the cache is no
  // warmer for it.
  bool slow() {
    if (always_slow_) return true;
    const double folders = folders_ + static_cast<double>(folders_in_part_);
    if (folders < kFew) return false;
    const double busy = busy_ + std::chrono::duration<double, std::micro>(Clock::now() - start_).count();
    slow_ = busy > (slow_ ? kSlowMicros / 3 : kSlowMicros) * folders;
    return slow_;
  }

 private:
  static constexpr double kKeep = 0.9;        // the weight of the earlier parts at each part's end
  static constexpr double kFew = 8;           // folders met before the pace says anything
  static constexpr double kSlowMicros = 150;  // a folder's time above which it waits on the disk
  Clock::time_point start_{};
  double busy_ = 0, folders_ = 0;
  std::size_t folders_in_part_ = 0;
  bool slow_ = false;
  bool always_slow_ = false;
};

// A subfolder met while measuring slot: given away when a worker waits for
// work and none is queued for it, or, at a slow pace, while fewer than
// kQueuedAhead are queued, its listing asked for ahead.
bool give_away(SizingState& s, std::size_t slot, const WalkEntry& e, Pace& pace,
               std::optional<MetadataPrefetch>& ahead) {
  constexpr std::size_t kQueuedAhead = 16384;
  pace.folder_met();
  const std::size_t queued = s.queued.load(std::memory_order_relaxed);
  const bool eager = queued < kQueuedAhead && pace.slow();
  if (!eager && s.waiting.load(std::memory_order_relaxed) <= queued) return false;
  auto path = hand_off_path(e);
  if (!path) return false;
  // Looking a name up inside the folder reads its listing (whether or not
  // the name exists) and the folder's own metadata on the way.
  // The ring is set up the first time it is needed: a warm walk never is.
  if (eager) {
    if (!ahead) ahead.emplace(kPrefetchDepth);
    ahead->ask(*path + "/" + std::string(kListingProbe));
  }
  {
    std::lock_guard lock(s.mu);
    s.parts.push_back({slot, std::move(*path)});
    s.queued.store(s.parts.size(), std::memory_order_relaxed);
    ++s.unfinished[slot];
  }
  s.cv.notify_one();
  return true;
}

// A worker's loop: takes parts given away first, then the next listed
// folder, and sends each folder's size once complete. Ends when nothing is
// left anywhere, on a stop request, or once the caller has gone.
void share_work(SizingState& s) {
  Pace pace(s.slow_pace);
  std::optional<MetadataPrefetch> ahead;
  std::unique_lock lock(s.mu);
  for (;;) {
    std::size_t slot;
    std::string path;
    if (leaving(s)) {
      // What was given away is not measured: the folders it belongs to
      // answer what their other parts found.
      while (!s.parts.empty()) {
        const std::size_t given = s.parts.front().slot;
        s.parts.pop_front();
        if (auto size = part_done(s, given, 0)) s.channel.send(given, *size);
      }
      s.queued.store(0, std::memory_order_relaxed);
      s.cv.notify_all();
      return;
    }
    if (!s.parts.empty()) {
      slot = s.parts.front().slot;
      path = std::move(s.parts.front().path);
      s.parts.pop_front();
      s.queued.store(s.parts.size(), std::memory_order_relaxed);
    } else if (s.next < s.work.size()) {
      slot = s.next++;
      path = s.kids[s.work[slot]].path;
      s.unfinished[slot] = 1;
    } else if (s.measuring == 0) {
      s.cv.notify_all();  // nothing left anywhere: the others end too
      return;
    } else {
      // Another worker may still give a part away; look again now and then
      // in case the caller has gone.
      ++s.waiting;
      s.cv.wait_for(lock, std::chrono::milliseconds(100));
      --s.waiting;
      continue;
    }
    ++s.measuring;
    lock.unlock();
    std::uint64_t bytes = 0, unread = 0;
    pace.part_begins();
    try {
      bytes = s.measure ? s.measure(path)
                        : dir_size_sharing(
                              path, [&](const WalkEntry& e) { return give_away(s, slot, e, pace, ahead); }, &unread);
    } catch (...) {
      // A part that could not be measured adds 0.
    }
    pace.part_ends();
    lock.lock();
    --s.measuring;
    const std::optional<std::uint64_t> size = part_done(s, slot, bytes, unread);
    if (s.measuring == 0 && s.parts.empty() && s.next >= s.work.size()) s.cv.notify_all();
    if (size) {
      lock.unlock();
      s.channel.send(slot, *size);  // refused once the caller has gone: then it ends at the top
      lock.lock();
    }
  }
}

// The path children are joined to: trailing slashes dropped ("/" stays).
std::string_view listing_base(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The direct children of dir, or the error number when it cannot be opened.
// A listing that breaks off part way gives what it listed, and its errno in
// broke_off; a child whose metadata could not be read (its size or its kind
// unknown) is noted in unread.
std::expected<std::vector<Kid>, int> list_kids(const std::string& dir, bool full_disk, int& broke_off,
                                               UnreadPlaces& unread) {
  std::vector<Kid> kids;
  auto fd = sys::open(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  sys::DirReader reader;
  if (auto started = reader.start(fd->get()); !started) return std::unexpected(started.error());
  const std::string_view base = listing_base(dir);
  const char* n = nullptr;
  sys::FileType type = sys::FileType::unknown;
  for (;;) {
    auto more = reader.next(n, type);
    if (!more) broke_off = more.error();
    if (!more || !*more) break;
    Kid k;
    k.name = n;
    k.path = join_path(base, k.name);
    std::optional<struct stat> st;
    if (type == sys::FileType::unknown) {
      // Decided without following a link, so a link stays a link.
      if (auto got = sys::stat_at(fd->get(), n)) {
        st = *got;
        type = S_ISDIR(got->st_mode)   ? sys::FileType::directory
               : S_ISLNK(got->st_mode) ? sys::FileType::symlink
                                       : sys::FileType::regular;
      } else {
        unread.note(k.path, got.error());
      }
    }
    if (type == sys::FileType::directory) {
      k.is_dir = true;
      k.private_dir = !full_disk && std::find(kPersonalFolders.begin(), kPersonalFolders.end(),
                                              std::string_view(k.name)) != kPersonalFolders.end();
    } else if (type != sys::FileType::symlink) {
      if (!st) {
        if (auto got = sys::stat_at(fd->get(), n)) {
          st = *got;
        } else {
          unread.note(k.path, got.error());
        }
      }
      if (st) k.size = st->st_size > 0 && !S_ISLNK(st->st_mode) ? static_cast<std::uint64_t>(st->st_size) : 0;
    }
    kids.push_back(std::move(k));
  }
  return kids;
}

}  // namespace

std::expected<SpaceView, std::string> folder_sizes_impl(const std::string& path, const FolderSizeParams& params) {
  std::string current = path;
  if (current.empty()) {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(kHomeNotFound));
    current = std::move(*home);
  }
  auto top = sys::stat(current, /*follow=*/true);
  if (!top) return std::unexpected("Path not found: " + utf8_lossy(current));

  const bool full_disk = full_disk_access();
  auto state = std::make_shared<SizingState>();
  // What this level could not look at goes to the progress slot with its
  // reason: a listing that broke off, a child whose metadata could not be
  // read, and the folders macOS keeps private without Full Disk Access,
  // which are never measured (each counts as a folder not read, so that its
  // 0 is no size).
  UnreadPlaces places;
  int broke_off = 0;
  auto kids = list_kids(current, full_disk, broke_off, places);
  // A folder that cannot be listed is no empty folder; a file has no children.
  if (!kids && S_ISDIR(top->st_mode)) {
    return std::unexpected(couldnt_read_text(shown_path(current), kids.error()));
  }
  if (kids) state->kids = std::move(*kids);
  for (std::size_t i = 0; i < state->kids.size(); ++i) {
    if (state->kids[i].is_dir && !state->kids[i].private_dir) state->work.push_back(i);
  }
  state->measure = params.measure;
  state->slow_pace = params.slow_pace;
  state->sums.assign(state->work.size(), 0);
  state->unread.assign(state->work.size(), 0);
  state->unfinished.assign(state->work.size(), 0);

  const std::size_t workers = threads_for_descriptors(
      pool_threads(params.processors ? params.processors() : available_processors()), DirWalk::kDescriptorsPerWalk);
  const std::shared_ptr<DeadlineChannel> channel(state, &state->channel);
  DeadlineChannel::Receiver listening(state->channel);
  for (std::size_t k = 0; k < workers; ++k) {
    // A worker that outlives the answer keeps the state alive; those started
    // before one that could not start see that nobody listens and end.
    if (auto err = start_sender(channel, [state] { share_work(*state); })) return std::unexpected(std::move(*err));
  }

  const auto deadline = DeadlineChannel::Clock::now() + params.deadline;
  std::vector<std::uint64_t> received(state->kids.size(), 0), unread(state->kids.size(), 0);
  std::vector<std::size_t> got_slots;
  state->channel.receive_until(deadline, state->work.size(), [&](const DeadlineChannel::Message& m) {
    received[state->work[m.position]] = m.bytes;
    got_slots.push_back(m.position);
  });
  {
    // A folder's count is complete once its size was sent.
    std::lock_guard lock(state->mu);
    for (std::size_t slot : got_slots) unread[state->work[slot]] = state->unread[slot];
  }

  if (broke_off) places.note(current, broke_off);
  // A folder not measured by the deadline has no size either (one a stop
  // request left unmeasured is the stopped listing's, which the page marks).
  std::vector<bool> sized(state->kids.size(), false);
  for (std::size_t slot : got_slots) sized[state->work[slot]] = true;
  std::vector<std::string> late;
  if (!scan_cancelled()) {
    for (std::size_t i : state->work) {
      if (sized[i]) continue;
      late.push_back(state->kids[i].path);
      unread[i] = 1;
    }
  }
  SpaceView view;
  view.current = utf8_lossy(current);
  if (auto parent = parent_path(current)) view.parent = utf8_lossy(*parent);
  view.entries.reserve(state->kids.size());
  for (std::size_t i = 0; i < state->kids.size(); ++i) {
    const Kid& k = state->kids[i];
    const std::uint64_t size = k.is_dir ? received[i] : k.size;
    if (k.private_dir) {
      places.note(k.path, EPERM);
      unread[i] = 1;
    }
    view.total += size;
    view.unread_folders += unread[i];
    // An entry whose path is not UTF-8 is shown with its size but carries no
    // path: its text would name another entry, which a move would then hit.
    view.entries.push_back(
        SpaceEntry{utf8_lossy(k.name), utf8_valid(k.path) ? k.path : std::string(), size, k.is_dir, unread[i]});
  }
  std::stable_sort(view.entries.begin(), view.entries.end(),
                   [](const SpaceEntry& a, const SpaceEntry& b) { return a.size > b.size; });
  if (view.entries.size() > kSpaceEntries) view.entries.resize(kSpaceEntries);
  places.report();
  if (!late.empty()) {
    scan_skipped(late.size(), couldnt_check((late.size() == 1 ? shown_path(late.front()) + " was"
                                                              : std::to_string(late.size()) + " folders were") +
                                            " still being measured when time ran out."));
  }
  return view;
}

}  // namespace kb
