#include "services/fs_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"
#include "base/paths.h"
#include "services/home.h"
#include "services/progress.h"

// The walker works on descriptors (the descriptor-relative calls of
// base/sys.h: opens and metadata reads relative to the open folder, the
// folders on the way down held by a FolderStack with its listing readers
// reused) so that a walk neither follows a swapped-in link nor pays for a
// path lookup per entry.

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

std::uint64_t regular_length(const WalkEntry& e) {
  struct stat st;
  if (!e.stat(st) || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// ---------------------------------------------------------------------------
// DirWalk

DirWalk::DirWalk(std::string start) : start_(std::move(start)), start_name_(last_component(start_).value_or("")) {}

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

const WalkEntry* DirWalk::enter_current() {
  // The folder's path first: its name lies in the listing of the folder
  // holding it, which may give its descriptor back once this one is open.
  const std::size_t parent_len = path_.size();
  if (prefix_lens_.empty()) {
    std::string_view p = start_;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    path_.assign(p);
  } else {
    path_.resize(prefix_lens_.back());
    path_ += cur_.name_;
  }
  if (path_.empty() || path_.back() != '/') path_ += '/';
  auto in = stack_.push(cur_.dir_fd_, cur_.at_name_, /*follow=*/cur_.via_link_);
  if (!in && out_of_descriptors(in.error())) {
    if (stack_.empty()) {
      in = wait_for_descriptors([&] { return stack_.push(cur_.dir_fd_, cur_.at_name_, /*follow=*/cur_.via_link_); });
    } else {
      in = push_by_path();
    }
  }
  if (!in) {
    path_.resize(parent_len);
    cur_.error_ = in.error();
    // The folder holding it gave its descriptor back for it: it takes one
    // again for the rest of its listing.
    if (!stack_.empty() && stack_.top_fd() < 0) {
      (void)stack_.reopen_top(AT_FDCWD, open_path().c_str(), kReopenOuterFolder);
    }
    return &cur_;
  }
  prefix_lens_.push_back(path_.size());
  return nullptr;
}

// The folder of the current entry, when the system has no descriptor to
// spare even with only the innermost open: that one gives its descriptor
// back too, and the folder is opened by its path (path_), only while it is
// the folder the listing named (its identity read first, relative to the
// open folder).
sys::Result<void> DirWalk::push_by_path() {
  auto st = sys::stat_at(cur_.dir_fd_, cur_.at_name_, cur_.via_link_);
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode)) return std::unexpected(ENOTDIR);
  if (!stack_.give_back_innermost()) return std::unexpected(EMFILE);
  std::string p = path_;
  if (p.size() > 1) p.pop_back();  // its "/"
  const sys::Reopen how{sys::FileType::directory, /*follow=*/cur_.via_link_, /*refuse_mount_root=*/false};
  return wait_for_descriptors([&] { return stack_.push(AT_FDCWD, p.c_str(), st->st_dev, st->st_ino, how); });
}

// With no descriptor held by this walk and none to be had, other threads may
// still give theirs back: attempt() is made again while they do, once per
// walk (a wait that ended without one is not waited again).
template <class Attempt>
sys::Result<void> DirWalk::wait_for_descriptors(Attempt&& attempt) {
  if (starved_) return attempt();
  auto r = open_when_descriptors_free(attempt);
  if (!r && out_of_descriptors(r.error())) starved_ = true;
  return r;
}

// The path of the innermost open folder.
std::string DirWalk::open_path() const {
  return prefix_lens_.size() == 1 ? start_ : path_.substr(0, prefix_lens_.back());
}

// Leaves the innermost folder. The folder holding it, when it gave its
// descriptor back and could not take it again through "..", is opened again
// by its path.
void DirWalk::pop() {
  auto up = stack_.pop();
  prefix_lens_.pop_back();
  if (!up) (void)stack_.reopen_top(AT_FDCWD, open_path().c_str(), kReopenOuterFolder);
  path_.resize(prefix_lens_.empty() ? 0 : prefix_lens_.back());
}

// An error item naming the folder at depth i itself.
const WalkEntry* DirWalk::folder_error(std::size_t i, int err) {
  cur_ = WalkEntry{};
  cur_.error_ = err;
  cur_.kind_ = sys::FileType::directory;
  cur_.depth_ = i;
  if (i == 0) {
    cur_.at_name_ = start_.c_str();
    cur_.dir_fd_ = AT_FDCWD;
    cur_.name_ = start_name_;
  } else {
    // The folder's name is the last component of its prefix in path_.
    std::size_t parent_len = prefix_lens_[i - 1];
    cur_.prefix_ = &path_;
    cur_.prefix_len_ = parent_len;
    cur_.name_ = std::string_view(path_).substr(parent_len, prefix_lens_[i] - 1 - parent_len);
    cur_.at_name_ = "";
  }
  pop_pending_ = true;
  return &cur_;
}

const WalkEntry* DirWalk::read_top() {
  for (;;) {
    if (stack_.empty()) {
      done_ = true;
      return nullptr;
    }
    const std::size_t i = stack_.size() - 1;
    const char* name;
    sys::FileType type;
    auto more = stack_.next(name, type);
    if (!more) return folder_error(i, more.error());
    if (!*more) {
      pop();
      continue;
    }

    const int fd = stack_.top_fd();
    cur_.error_ = 0;
    cur_.via_link_ = false;
    cur_.have_stat_ = false;
    cur_.depth_ = i + 1;
    cur_.at_name_ = name;
    cur_.name_ = std::string_view(name);
    cur_.dir_fd_ = fd;
    cur_.prefix_ = &path_;
    cur_.prefix_len_ = prefix_lens_[i];
    if (type == sys::FileType::unknown) {
      // The file system does not tell: one metadata read, kept for stat().
      auto st = sys::stat_at(fd, name);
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
  // Every starting path is named: those of one reason together, the
  // reasons in the order they were first met.
  std::vector<int> reasons;
  for (int err : roots) {
    if (std::find(reasons.begin(), reasons.end(), err) == reasons.end()) reasons.push_back(err);
  }
  std::string out;
  for (int err : reasons) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (roots[i] == err) shown.push_back(shown_path(paths[i]));
    }
    std::string named;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) named += i + 1 == shown.size() ? " and " : ", ";
      named += shown[i];
    }
    if (!out.empty()) out += ' ';
    out += couldnt_read_text(named, err, shown.size() > 1);
  }
  return out;
}

void UnreadFolders::report() const {
  const std::uint64_t n = total();
  if (n > 0) scan_skipped(n, folders_not_read(n));
}

}  // namespace kb
