#include "cleaning/cleanup_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "cleaning/cleanup_categories.h"
#include "commands/table.h"
#include "base/utf8.h"
#include "shell/fs_walk.h"
#include "shell/home.h"

namespace kb {

namespace {

// One child of a root: the path to measure (the file system's bytes) and
// whether it is a folder.
struct Child {
  std::string path;
  bool is_dir;
};

std::uint64_t measure_one(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return 0;
  if (S_ISDIR(st.st_mode)) return dir_size(path);
  return static_cast<std::uint64_t>(st.st_size);
}

// The children of root in listing order, links and unreadable entries left out.
std::vector<Child> list_children(const std::string& root) {
  std::vector<Child> out;
  DIR* d = ::opendir(root.c_str());  // follows a root that is a link
  if (!d) return out;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;
    std::string path = root;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    out.push_back({std::move(path), type == DT_DIR});
  }
  ::closedir(d);
  return out;
}

void add_entry(CleanCat& c, const std::string& raw_path, std::uint64_t size) {
  if (size == 0) return;
  c.paths.push_back(utf8_lossy(raw_path));
  c.sizes.push_back(size);
  c.size += size;
}

}  // namespace

std::size_t sizing_worker_count(std::size_t children, unsigned reported_parallelism) {
  std::size_t n = reported_parallelism == 0 ? 4 : std::clamp<std::size_t>(reported_parallelism, 2, 8);
  return std::min(n, children);
}

std::vector<std::uint64_t> measure_entries(const std::vector<std::string>& paths,
                                           unsigned reported_parallelism) {
  std::vector<std::uint64_t> sizes(paths.size(), 0);
  if (paths.size() < 2) {
    for (std::size_t i = 0; i < paths.size(); ++i) sizes[i] = measure_one(paths[i]);
    return sizes;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      sizes[i] = measure_one(paths[i]);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t n = sizing_worker_count(paths.size(), reported_parallelism);
  workers.reserve(n);
  try {
    for (std::size_t k = 0; k < n; ++k) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: this thread takes its share of what is left.
    work();
  }
  for (auto& w : workers) w.join();
  return sizes;
}

CleanCat build_clean_cat(std::string key, std::string label, std::string description, bool safe,
                         const std::vector<std::string>& roots) {
  CleanCat c{std::move(key), std::move(label), std::move(description), 0, 0, safe, {}};
  const unsigned hw = std::thread::hardware_concurrency();
  for (const std::string& root : roots) {
    std::vector<Child> children = list_children(root);
    std::vector<std::string> paths;
    paths.reserve(children.size());
    for (auto& ch : children) paths.push_back(std::move(ch.path));
    std::vector<std::uint64_t> sizes = measure_entries(paths, hw);
    for (std::size_t i = 0; i < paths.size(); ++i) add_entry(c, paths[i], sizes[i]);
  }
  c.count = c.paths.size();
  return c;
}

CleanCat build_clean_cat_paths(std::string key, std::string label, std::string description,
                               const std::vector<std::string>& files) {
  CleanCat c{std::move(key), std::move(label), std::move(description), 0, 0, false, {}};
  for (const std::string& f : files) add_entry(c, f, measure_one(f));
  c.count = c.paths.size();
  return c;
}

void dedupe_clean_cats(std::vector<CleanCat>& cats) {
  // An entry lies inside a taken path T exactly when T is the entry itself or
  // the part of the entry before one of its slashes.
  std::unordered_set<std::string_view> taken;
  auto covered = [&](std::string_view p) {
    if (taken.contains(p)) return true;
    for (std::size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1))
      if (i > 0 && taken.contains(p.substr(0, i))) return true;
    return false;
  };
  // The kept texts must outlive the set, so collect them first, then move.
  std::vector<std::vector<bool>> keep(cats.size());
  for (std::size_t k = 0; k < cats.size(); ++k) {
    const CleanCat& c = cats[k];
    keep[k].resize(c.paths.size());
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      if (covered(c.paths[i])) continue;
      keep[k][i] = true;
      taken.insert(c.paths[i]);
    }
  }
  taken.clear();
  for (std::size_t k = 0; k < cats.size(); ++k) {
    CleanCat& c = cats[k];
    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      if (!keep[k][i]) continue;
      paths.push_back(std::move(c.paths[i]));
      sizes.push_back(c.sizes[i]);
      total += c.sizes[i];
    }
    c.paths = std::move(paths);
    c.sizes = std::move(sizes);
    c.size = total;
    c.count = c.paths.size();
  }
}

std::expected<CleanupReport, std::string> cleanup_scan_impl() {
  const std::optional<std::string> home = home_dir();
  if (!home) return std::unexpected(std::string("Could not locate your home folder."));
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);

  std::vector<CleanCat> cats;
  for (const CleanupCategory& def : cleanup_categories()) {
    std::string key(def.key), label(def.label), desc(def.description);
    if (is_file_list(def)) {
      std::vector<std::string> files = category_files(def, *home, now);
      if (files.empty() && def.source != CleanupSource::Installers) continue;
      cats.push_back(build_clean_cat_paths(std::move(key), std::move(label), std::move(desc), files));
    } else {
      cats.push_back(build_clean_cat(std::move(key), std::move(label), std::move(desc), def.safe,
                                     category_roots(def, *home)));
    }
  }
  dedupe_clean_cats(cats);

  CleanupReport r{};
  for (CleanCat& c : cats) {
    if (c.size == 0) continue;
    r.total += c.size;
    r.categories.push_back(std::move(c));
  }
  return r;
}

void register_cleanup_scan_commands(Table& t) { t.long_("scan_cleanup", cleanup_scan_impl); }

}  // namespace kb
