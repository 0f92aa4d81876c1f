#include "cleaning/cleanup_scan.h"

#include <sys/stat.h>

#include <unordered_set>

#include "base/paths.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cleaning/cleanup_categories.h"
#include "commands/table.h"
#include "shell/fs_walk.h"
#include "shell/home.h"
#include "shell/measure_parallel.h"

namespace kb {

namespace {

// One child of a root: the path to measure (the file system's bytes) and
// whether it is a folder.
struct Child {
  std::string path;
  bool is_dir;
};

std::uint64_t measure_one(const std::string& path) {
  auto st = sys::stat(path, false);
  if (!st || S_ISLNK(st->st_mode)) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size(path);
  return static_cast<std::uint64_t>(st->st_size);
}

// The children of root in listing order, links and unreadable entries left out.
std::vector<Child> list_children(const std::string& root) {
  std::vector<Child> out;
  auto entries = sys::list_dir(root);  // follows a root that is a link
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (e.type == sys::FileType::symlink || e.type == sys::FileType::unknown) continue;
    out.push_back({join_path(root, e.name), e.type == sys::FileType::directory});
  }
  return out;
}

void add_entry(CleanCat& c, const std::string& raw_path, std::uint64_t size) {
  if (size == 0) return;
  c.paths.push_back(utf8_lossy(raw_path));
  c.sizes.push_back(size);
  c.size += size;
}

}  // namespace

std::vector<std::uint64_t> measure_entries(const std::vector<std::string>& paths,
                                           std::optional<unsigned> processors) {
  return measure_parallel(paths, measure_one, processors);
}

CleanCat build_clean_cat(std::string key, std::string label, std::string description, bool safe,
                         const std::vector<std::string>& roots) {
  CleanCat c{std::move(key), std::move(label), std::move(description), 0, 0, safe, {}};
  const std::optional<unsigned> processors = available_processors();
  for (const std::string& root : roots) {
    std::vector<Child> children = list_children(root);
    std::vector<std::string> paths;
    paths.reserve(children.size());
    for (auto& ch : children) paths.push_back(std::move(ch.path));
    std::vector<std::uint64_t> sizes = measure_entries(paths, processors);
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
  const struct timespec now = unix_now();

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
