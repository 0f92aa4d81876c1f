#include "services/fs_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/progress.h"

// The walker works on descriptors (the descriptor-relative calls of
// base/sys.h: opens and metadata reads relative to the open folder, one
// listing reader reused) so that a walk neither follows a swapped-in link
// nor pays for a path lookup per entry.

namespace kb {

// ---------------------------------------------------------------------------
// WalkEntry

std::string WalkEntry::path() const {
  std::string out;
  append_path(out);
  return out;
}

void WalkEntry::append_path(std::string& out) const {
  if (!prefix_) {
    out += at_name_;  // the start path, as given
    return;
  }
  out.append(*prefix_, 0, prefix_len_);
  out += name_;
}

bool WalkEntry::is_unread_folder() const {
  return error_ != 0 && kind_ == sys::FileType::directory && !gone_or_replaced(error_);
}

bool WalkEntry::stat(struct stat& out) const {
  if (error_) {
    errno = error_;
    return false;
  }
  if (have_stat_) {
    out = st_;
    return true;
  }
  auto st = sys::stat_at(dir_fd_, at_name_, via_link_);
  if (!st) {
    errno = st.error();
    return false;
  }
  out = *st;
  return true;
}

// ---------------------------------------------------------------------------
// DirWalk

// What remains of a folder's listing once it was read into memory (to give
// back its descriptor): names back to back, each ended by a NUL.
struct DirWalk::Buffered {
  struct Item {
    std::size_t off;
    sys::FileType type;
  };
  std::string names;
  std::vector<Item> items;
  std::size_t pos = 0;
  int read_error = 0;  // a listing failure met while reading, reported at the end
};

struct DirWalk::Frame {
  UniqueFd fd;                    // none while the folder holds no descriptor
  bool streaming = false;         // the listing is still being read from fd
  sys::DirReader reader;          // one of the walk's readers while streaming
  std::unique_ptr<Buffered> buf;  // the rest of the listing, once read into memory
  std::size_t prefix_len = 0;     // length of the folder's path with its "/" in path_
  std::size_t depth = 0;          // depth of the folder itself
  dev_t dev = 0;                  // identity, recorded when the descriptor was given back
  ino_t ino = 0;
  bool id_known = false;
  int lost = 0;  // errno when the folder could not be reopened
};

// Listing streams: a reader of the walk's own, reused from folder to folder
// with its buffer.
bool DirWalk::start_stream(Frame& f, UniqueFd fd) {
  if (!readers_.empty()) {
    f.reader = std::move(readers_.back());
    readers_.pop_back();
  }
  if (auto r = f.reader.start(fd.get()); !r) {
    errno = r.error();
    return false;
  }
  f.fd = std::move(fd);
  f.streaming = true;
  return true;
}

// The next entry of a streaming folder ("." and ".." left out). False at the
// end with errno 0, or on a failure with errno set.
bool DirWalk::read_stream(Frame& f, const char*& name, sys::FileType& type) {
  auto more = f.reader.next(name, type);
  if (!more) {
    errno = more.error();
    return false;
  }
  if (!*more) errno = 0;
  return *more;
}

void DirWalk::close_fd(Frame& f) {
  if (f.streaming) {
    f.reader.stop();
    if (readers_.size() < kMaxOpenDirs) readers_.push_back(std::move(f.reader));
    f.streaming = false;
  }
  f.fd.reset();
}

DirWalk::DirWalk(std::string start) : start_(std::move(start)), start_name_(last_component(start_).value_or("")) {}

DirWalk::~DirWalk() {
  for (auto& f : frames_) close_fd(f);
}

const WalkEntry* DirWalk::next() {
  if (done_) return nullptr;
  if (!started_) return start_entry();
  if (enter_pending_) {
    enter_pending_ = false;
    if (const WalkEntry* e = enter_current()) return e;
  }
  if (pop_pending_) {
    pop_pending_ = false;
    pop();
  }
  return read_top();
}

const WalkEntry* DirWalk::start_entry() {
  started_ = true;
  cur_ = WalkEntry{};
  cur_.at_name_ = start_.c_str();
  cur_.dir_fd_ = AT_FDCWD;
  cur_.name_ = start_name_;
  cur_.depth_ = 0;
  if (start_.empty()) {
    done_ = true;
    cur_.error_ = ENOENT;
    return &cur_;
  }
  auto own = sys::stat(start_, /*follow=*/false);
  if (!own) {
    done_ = true;
    cur_.error_ = own.error();
    return &cur_;
  }
  cur_.st_ = *own;
  if (S_ISLNK(cur_.st_.st_mode)) {
    cur_.via_link_ = true;
    auto target = sys::stat(start_, /*follow=*/true);
    if (!target) {
      done_ = true;
      cur_.error_ = target.error();
      cur_.kind_ = sys::FileType::symlink;
      return &cur_;
    }
    cur_.st_ = *target;
  }
  cur_.have_stat_ = true;
  cur_.kind_ = sys::file_type(cur_.st_.st_mode);
  if (cur_.kind_ == sys::FileType::directory) {
    enter_pending_ = true;
  } else {
    done_ = true;
  }
  return &cur_;
}

// Reads the rest of an outer folder's listing into memory and gives back its
// descriptor, remembering which folder it was so that a reopening can be
// checked. False when nothing could be given back.
bool DirWalk::close_frame_fd(Frame& f) {
  if (!f.fd) return false;
  if (!f.id_known) {
    if (auto st = sys::stat_fd(f.fd.get())) {
      f.dev = st->st_dev;
      f.ino = st->st_ino;
      f.id_known = true;
    }
  }
  if (f.streaming) {
    if (!f.buf) f.buf = std::make_unique<Buffered>();
    Buffered& b = *f.buf;
    const char* name;
    sys::FileType type;
    while (read_stream(f, name, type)) {
      b.items.push_back({b.names.size(), type});
      b.names.append(name);
      b.names.push_back('\0');
    }
    if (errno) b.read_error = errno;
  }
  close_fd(f);
  return true;
}

// Keeps the open descriptors of this walk below the cap before one more
// folder is opened: the outermost open folder gives its descriptor back.
void DirWalk::make_room() {
  if (frames_.size() - first_open_ < kMaxOpenDirs) return;
  if (first_open_ + 1 >= frames_.size()) return;  // only the innermost is open
  close_frame_fd(frames_[first_open_]);
  ++first_open_;
}

const WalkEntry* DirWalk::enter_current() {
  make_room();
  auto fd = sys::open_dir_at(cur_.dir_fd_, cur_.at_name_, /*follow=*/cur_.via_link_);
  if (!fd && (fd.error() == EMFILE || fd.error() == ENFILE) && !frames_.empty()) {
    // Out of descriptors (other walks run beside this one): give back all
    // but the folder the new one is opened from, and try once more.
    while (first_open_ + 1 < frames_.size()) {
      close_frame_fd(frames_[first_open_]);
      ++first_open_;
    }
    fd = sys::open_dir_at(cur_.dir_fd_, cur_.at_name_, /*follow=*/cur_.via_link_);
  }
  Frame f;
  if (!fd) {
    cur_.error_ = fd.error();
    return &cur_;
  }
  if (!start_stream(f, std::move(*fd))) {
    cur_.error_ = errno ? errno : EIO;
    return &cur_;
  }
  f.depth = cur_.depth_;
  if (frames_.empty()) {
    std::string_view p = start_;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    path_.assign(p);
  } else {
    path_.resize(frames_.back().prefix_len);
    path_ += cur_.name_;
  }
  if (path_.empty() || path_.back() != '/') path_ += '/';
  f.prefix_len = path_.size();
  if (first_open_ > frames_.size()) first_open_ = frames_.size();
  frames_.push_back(std::move(f));
  return nullptr;
}

// Gives frame i (closed, with its child the innermost frame) a descriptor
// again: through the child's "..", else through its path, and only when it is
// still the folder that was left.
bool DirWalk::reopen(std::size_t i) {
  Frame& f = frames_[i];
  if (!f.id_known) {
    errno = ESTALE;
    return false;
  }
  const Frame& child = frames_[i + 1];
  sys::Result<UniqueFd> fd = std::unexpected(EBADF);
  if (child.fd) fd = sys::open_same_at(child.fd.get(), "..", f.dev, f.ino, kReopenOuterFolder);
  if (!fd) {
    std::string p = i == 0 ? start_ : path_.substr(0, f.prefix_len);
    fd = sys::open_same_at(AT_FDCWD, p.c_str(), f.dev, f.ino, kReopenOuterFolder);
  }
  if (!fd) {
    errno = fd.error();
    return false;
  }
  f.fd = std::move(*fd);
  return true;
}

void DirWalk::pop() {
  std::size_t i = frames_.size() - 1;
  if (i > 0) {
    Frame& parent = frames_[i - 1];
    if (!parent.fd && !parent.lost) {
      if (reopen(i - 1)) {
        first_open_ = i - 1;
      } else {
        parent.lost = errno ? errno : ESTALE;
      }
    }
  }
  close_fd(frames_[i]);
  frames_.pop_back();
  if (first_open_ > frames_.size()) first_open_ = frames_.size();
  path_.resize(frames_.empty() ? 0 : frames_.back().prefix_len);
}

// An error item naming frame i's folder itself.
const WalkEntry* DirWalk::folder_error(std::size_t i, int err) {
  const Frame& f = frames_[i];
  cur_ = WalkEntry{};
  cur_.error_ = err;
  cur_.kind_ = sys::FileType::directory;
  cur_.depth_ = f.depth;
  if (i == 0) {
    cur_.at_name_ = start_.c_str();
    cur_.dir_fd_ = AT_FDCWD;
    cur_.name_ = start_name_;
  } else {
    // The folder's name is the last component of its prefix in path_.
    std::size_t parent_len = frames_[i - 1].prefix_len;
    cur_.prefix_ = &path_;
    cur_.prefix_len_ = parent_len;
    cur_.name_ = std::string_view(path_).substr(parent_len, f.prefix_len - 1 - parent_len);
    cur_.at_name_ = "";
  }
  pop_pending_ = true;
  return &cur_;
}

const WalkEntry* DirWalk::read_top() {
  for (;;) {
    if (frames_.empty()) {
      done_ = true;
      return nullptr;
    }
    std::size_t i = frames_.size() - 1;
    Frame& f = frames_[i];
    if (f.lost) return folder_error(i, f.lost);

    const char* name;
    sys::FileType type;
    if (!f.streaming) {
      Buffered& b = *f.buf;
      if (b.pos == b.items.size()) {
        if (b.read_error) return folder_error(i, b.read_error);
        pop();
        continue;
      }
      const auto& it = b.items[b.pos++];
      name = b.names.data() + it.off;
      type = it.type;
    } else if (!read_stream(f, name, type)) {
      if (errno) return folder_error(i, errno);
      pop();
      continue;
    }

    cur_.error_ = 0;
    cur_.via_link_ = false;
    cur_.have_stat_ = false;
    cur_.depth_ = f.depth + 1;
    cur_.at_name_ = name;
    cur_.name_ = std::string_view(name);
    cur_.dir_fd_ = f.fd.get();
    cur_.prefix_ = &path_;
    cur_.prefix_len_ = f.prefix_len;
    if (type == sys::FileType::unknown) {
      // The file system does not tell: one metadata read, kept for stat().
      auto st = sys::stat_at(f.fd.get(), name);
      if (!st) {
        cur_.error_ = st.error();
        cur_.kind_ = sys::FileType::other;
        return &cur_;
      }
      cur_.st_ = *st;
      cur_.have_stat_ = true;
      cur_.kind_ = sys::file_type(cur_.st_.st_mode);
    } else {
      cur_.kind_ = type;
    }
    if (cur_.kind_ == sys::FileType::directory) enter_pending_ = true;
    return &cur_;
  }
}

// ---------------------------------------------------------------------------
// What a walk could not read

void UnreadFolders::add(const WalkEntry& e, std::size_t root) {
  if (!e.is_unread_folder()) return;
  if (e.depth() == 0 && root < roots.size()) {
    roots[root] = e.error();
  } else {
    ++below;
  }
}

std::uint64_t UnreadFolders::total() const {
  return below +
         static_cast<std::uint64_t>(std::count_if(roots.begin(), roots.end(), [](int err) { return err != 0; }));
}

std::optional<std::string> UnreadFolders::failure(const std::vector<std::string>& paths) const {
  if (roots.empty() || paths.size() != roots.size()) return std::nullopt;
  if (!std::all_of(roots.begin(), roots.end(), [](int err) { return err != 0; })) return std::nullopt;
  return couldnt_read_text(shown_path(paths.front()), roots.front());
}

void UnreadFolders::report() const {
  const std::uint64_t n = total();
  if (n > 0) scan_skipped(n, folders_not_read(n));
}

// ---------------------------------------------------------------------------
// Measuring

std::uint64_t regular_length(const WalkEntry& e) {
  struct stat st;
  if (!e.stat(st) || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

template <bool Tick, bool Stop, class HandOff>
std::uint64_t measure(const std::string& path, HandOff&& hand_off, std::uint64_t* unread = nullptr) {
  std::uint64_t total = 0;
  DirWalk w(path);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      if (unread && e->is_unread_folder()) ++*unread;
      continue;
    }
    if (!size_walk_filter(*e)) {
      w.skip_dir();
      continue;
    }
    if constexpr (Stop) {
      if (scan_cancelled()) break;
    }
    if (e->is_dir() && e->depth() > 0 && hand_off(*e)) {
      w.skip_dir();
      continue;
    }
    if (e->is_file()) {
      if constexpr (Tick) SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      total += regular_length(*e);
    }
  }
  return total;
}

// Hands no folder off: the walk measures every folder itself.
constexpr auto kHandOffNone = [](const WalkEntry&) { return false; };

}  // namespace

std::uint64_t dir_size(const std::string& path) { return measure<true, true>(path, kHandOffNone); }
std::uint64_t dir_size_notick(const std::string& path) { return measure<false, false>(path, kHandOffNone); }
std::uint64_t dir_size_whole(const std::string& path) { return measure<true, false>(path, kHandOffNone); }
std::uint64_t dir_size_sharing(const std::string& path, const std::function<bool(const WalkEntry&)>& hand_off,
                               std::uint64_t* unread) {
  return measure<true, true>(path, hand_off, unread);
}

// ---------------------------------------------------------------------------
// Filters

bool is_cloud_dir(sys::FileType kind, std::string_view name) {
  return kind == sys::FileType::directory && (name == "Mobile Documents" || name == "CloudStorage");
}
bool is_cloud_dir(const WalkEntry& e) { return is_cloud_dir(e.kind(), e.name()); }

namespace {

bool ascii_ends_with_nocase(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  s = s.substr(s.size() - lower_suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr std::array<std::string_view, 4> kPrunedSuffixes = {".photoslibrary", ".photolibrary", ".aplibrary", ".app"};
constexpr std::array<std::string_view, 10> kPrunedNames = {
    "dist",    "Pods",        "build",        "target",       "vendor",
    "Library", "DerivedData", "node_modules", "CloudStorage", "Mobile Documents"};

}  // namespace

bool is_pruned_scan_dir(sys::FileType kind, std::string_view name) {
  if (kind != sys::FileType::directory) return false;
  if (!name.empty() && name.front() == '.') return true;
  for (auto n : kPrunedNames) {
    if (name == n) return true;
  }
  if (is_ascii(name)) {
    for (auto s : kPrunedSuffixes) {
      if (ascii_ends_with_nocase(name, s)) return true;
    }
    return false;
  }
  std::string lower = lower_utf8(name);
  std::string_view l = lower;
  for (auto s : kPrunedSuffixes) {
    if (l.ends_with(s)) return true;
  }
  return false;
}
bool is_pruned_scan_dir(const WalkEntry& e) { return is_pruned_scan_dir(e.kind(), e.name()); }

bool size_walk_filter(const WalkEntry& e) { return !(e.is_symlink() || e.via_link() || is_cloud_dir(e)); }
bool pruned_walk_filter(const WalkEntry& e) { return !(e.is_symlink() || e.via_link() || is_pruned_scan_dir(e)); }

// ---------------------------------------------------------------------------
// push_capped

void push_capped(std::vector<FileEntry>& list, FileEntry e) {
  constexpr std::size_t kCap = 4096;
  constexpr std::size_t kLargestKept = 50;
  const bool cut = list.size() >= kCap;
  list.push_back(std::move(e));
  if (!cut) return;
  // The same 50 as a stable sort by size, largest first, would keep: pick
  // them by (size, position) and sort only those.
  struct Key {
    std::uint64_t size;
    std::uint32_t pos;
  };
  std::vector<Key> keys(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys[i] = {list[i].size, static_cast<std::uint32_t>(i)};
  auto before = [](const Key& a, const Key& b) { return a.size != b.size ? a.size > b.size : a.pos < b.pos; };
  std::nth_element(keys.begin(), keys.begin() + kLargestKept, keys.end(), before);
  std::sort(keys.begin(), keys.begin() + kLargestKept, before);
  std::vector<FileEntry> kept;
  kept.reserve(kLargestKept);
  for (std::size_t i = 0; i < kLargestKept; ++i) kept.push_back(std::move(list[keys[i].pos]));
  list.clear();
  for (auto& k : kept) list.push_back(std::move(k));
}

}  // namespace kb
