// The home-shaped tree the tree benchmarks walk, generated from a fixed seed:
// 40 top-level folders of uneven size (the largest holds about 15 % of the
// files), folders up to 6 levels deep, sparse files of 0 to 64 KiB named
// f<k>.dat, a few links to files and folders, three loose top-level files and
// three top-level links to folders.
//
// A bench that wants other files than these passes a shape, which sees each
// file of the top-level folders before it is made and may change its path,
// length and modification time; the tree's sums count what was made. The
// generator's own choices do not depend on the shape, so every bench gets
// the same folders and the same files.
//
//   HomeTree x;
//   if (!build_home_tree(tree, files, files / 10, x)) return 1;
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace kb::bench {

inline constexpr std::size_t kTopFolders = 40;
inline constexpr std::size_t kMaxDepth = 6;  // the top-level folders are depth 1

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// What the generator made.
struct HomeTree {
  std::map<std::string, std::uint64_t> sizes;  // top-level name -> bytes
  std::map<std::string, bool> is_dir;
  std::uint64_t files_total = 0;  // every regular file's length
  std::uint64_t own_sizes = 0;    // folders' and links' own lstat sizes
  std::size_t files = 0, folders = 0, largest_files = 0;
};

// One file of a top-level folder, before it is made; mtime 0 leaves the
// time of making.
struct HomeFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};
using FileShape = std::function<void(HomeFile&)>;

// A file of the given length with no data written; a stop point first.
inline bool make_sparse(const std::string& path, std::uint64_t length, std::int64_t mtime = 0) {
  stop_point();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  if (ok && mtime != 0) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ok = ::futimens(fd, times) == 0;
  }
  return ::close(fd) == 0 && ok;
}

inline std::uint64_t lstat_size(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

inline bool build_home_tree(const std::string& tree, std::size_t files, std::size_t folders, HomeTree& x,
                            const FileShape& shape = {}) {
  Rng rng{0x5eed'f01d'e25ull};
  if (::mkdir(tree.c_str(), 0755) != 0) return false;
  // Shares: the first folder 15 %, the others falling off as 1/(k+2).
  std::vector<double> share(kTopFolders);
  double weights = 0;
  for (std::size_t i = 1; i < kTopFolders; ++i) weights += 1.0 / static_cast<double>(i + 2);
  share[0] = 0.15;
  for (std::size_t i = 1; i < kTopFolders; ++i) share[i] = 0.85 / weights / static_cast<double>(i + 2);

  std::vector<std::string> all_dirs{tree};
  std::size_t files_left = files, folders_left = folders - 1;  // the tree root is one
  for (std::size_t t = 0; t < kTopFolders; ++t) {
    const bool last = t + 1 == kTopFolders;
    std::size_t nf = last ? files_left : std::min(files_left, static_cast<std::size_t>(std::llround(files * share[t])));
    std::size_t nd = last ? folders_left
                          : std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(folders * share[t])), 1,
                                                    folders_left - (kTopFolders - 1 - t));
    files_left -= nf;
    folders_left -= nd;
    const std::string name = "t" + std::to_string(t);
    struct Dir {
      std::string path;
      std::size_t depth;
    };
    std::vector<Dir> dirs{{tree + "/" + name, 1}};
    if (::mkdir(dirs[0].path.c_str(), 0755) != 0) return false;
    for (std::size_t j = 1; j < nd; ++j) {
      stop_point();
      const Dir* parent;
      do parent = &dirs[rng.below(dirs.size())];
      while (parent->depth >= kMaxDepth);
      Dir d{parent->path + "/d" + std::to_string(j), parent->depth + 1};
      if (::mkdir(d.path.c_str(), 0755) != 0) return false;
      dirs.push_back(std::move(d));
    }
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < nf; ++k) {
      const std::uint64_t size = rng.next() % (64 * 1024 + 1);
      HomeFile f{dirs[rng.below(dirs.size())].path + "/f" + std::to_string(k) + ".dat", size};
      if (shape) shape(f);
      if (!make_sparse(f.path, f.size, f.mtime)) return false;
      sum += f.size;
    }
    // A few links inside, to files and folders: never followed, never counted.
    if (t % 8 == 0) {
      std::string l1 = dirs.back().path + "/to-file", l2 = dirs[0].path + "/to-folder";
      if (::symlink("../f0.dat", l1.c_str()) != 0 || ::symlink(tree.c_str(), l2.c_str()) != 0) return false;
    }
    for (const Dir& d : dirs) all_dirs.push_back(d.path);
    x.sizes[name] = sum;
    x.is_dir[name] = true;
    x.files_total += sum;
    x.files += nf;
    x.largest_files = std::max(x.largest_files, nf);
  }
  // Loose top-level files and links.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "loose" + std::to_string(i) + ".bin";
    const std::uint64_t size = rng.next() % (64 * 1024 + 1);
    if (!make_sparse(tree + "/" + name, size)) return false;
    x.sizes[name] = size;
    x.is_dir[name] = false;
    x.files_total += size;
    x.files += 1;
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "link" + std::to_string(i);
    const std::string target = "t" + std::to_string(i);
    if (::symlink(target.c_str(), (tree + "/" + name).c_str()) != 0) return false;
    x.sizes[name] = 0;
    x.is_dir[name] = false;
  }
  x.folders = all_dirs.size();
  // The folders' and links' own sizes, read once the tree is complete.
  for (const std::string& d : all_dirs) x.own_sizes += lstat_size(d);
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    if (e.is_symlink()) x.own_sizes += lstat_size(e.path().string());
  }
  return true;
}

}  // namespace kb::bench
