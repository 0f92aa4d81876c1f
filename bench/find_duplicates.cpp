// The duplicate finder against `jdupes -r -q` on the same generated tree.
//
//   find_duplicates [files] [runs]     (defaults: 10000 files, 5 runs)
//   find_duplicates --large [runs]     (default: 5 runs)
//
// Generates, from a fixed seed, a tree of about `files` files (about 1.1 GB
// at the default, 2.5 GB at 50000) in about 2,000 folders under a fresh
// temporary folder, with no hidden or pruned folders: true groups of 2 to 5
// copies (7 to every 100 files) spread over folders, 1 byte to about 100 MB,
// one pair of at least 64 MiB;
// and decoys: files of a group's size with other content, files sharing only
// a group's first 16 KiB, only its last 16 KiB, or all but its last byte,
// hard links (to group members and to unique files), 250 empty files and
// symbolic links to copies.
//
// After one warm-up of each, it alternates `keelbrix-call find_duplicates`
// and `jdupes -r -q`. Each answer is turned into sets of inodes per group
// (paths resolved with stat, sets of fewer than two inodes dropped) and
// compared with the generator's truth; a difference fails the run. Prints
// both medians, the groups, the wasted bytes by inode and, as its last line,
// "ratio <ours / jdupes>". The tree is removed at the end.
//
// With --large the tree is 8 pairs of 256 MiB files (4 GiB of disk) plus
// about 20,000 small files made as above (groups up to 1 MiB, no links to
// or decoys of the large files), and each round times a third run: the read
// floor, `xargs -P N cat > /dev/null` over every file that shares its size
// with another (N = the processors this process may use; the files dealt,
// largest first, to N shares of about equal bytes, a `cat` per 256 names of
// a share, the shares' first lines first). It
// prints that median too, and "floor ratio <ours / floor>" before the last
// line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/sys.h"
#include "bench_support.h"

namespace {

using namespace kb::bench;
using InodeSets = std::set<std::vector<ino_t>>;

// A small, fast, seeded generator (splitmix64).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // Log-uniform between lo and hi.
  std::uint64_t log_size(std::uint64_t lo, std::uint64_t hi) {
    double l = std::log(static_cast<double>(lo)), h = std::log(static_cast<double>(hi) + 1);
    return std::min<std::uint64_t>(hi, static_cast<std::uint64_t>(std::exp(l + unit() * (h - l))));
  }
};

// The content of one distinct file. From 8 bytes on it starts with its id,
// so no two ids give the same bytes; shorter contents are numbered per
// length by the generator.
std::string content(std::uint64_t id, std::uint64_t len) {
  std::string s(len, '\0');
  Rng r{id * 0x2545f4914f6cdd1dull + 7};
  std::size_t i = 0;
  if (len >= 8) {
    std::memcpy(s.data(), &id, 8);
    i = 8;
  } else {
    for (; i < len; ++i) s[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  }
  for (; i + 8 <= len; i += 8) {
    std::uint64_t v = r.next();
    std::memcpy(s.data() + i, &v, 8);
  }
  for (std::uint64_t v = r.next(); i < len; ++i, v >>= 8) s[i] = static_cast<char>(v & 0xff);
  return s;
}

struct Tree {
  std::string root;
  std::vector<std::string> folders;
  std::vector<std::vector<std::string>> truth;  // paths of each true group (hard links included)
  std::uint64_t files = 0, bytes = 0;
  std::size_t next_name = 0;

  std::string new_path(Rng& r) {
    return folders[r.below(folders.size())] + "/f" + std::to_string(next_name++) + ".dat";
  }
  bool put(const std::string& path, const std::string& data) {
    ++files;
    bytes += data.size();
    return write_bytes(path, data.data(), data.size());
  }
};

// Large pairs of the --large tree, and their size.
constexpr std::size_t kLargePairs = 8;
constexpr std::uint64_t kLargeSize = 256ull << 20;

bool build_tree(Tree& t, std::size_t target_files, bool large) {
  Rng r{20261216};
  const double scale = static_cast<double>(target_files) / 50000.0;
  for (int a = 0; a < 40; ++a) {
    std::string pa = t.root + "/a" + std::to_string(a);
    if (::mkdir(pa.c_str(), 0755) != 0) return false;
    for (int b = 0; b < 50; ++b) {
      std::string pb = pa + "/b" + std::to_string(b);
      if (::mkdir(pb.c_str(), 0755) != 0) return false;
      t.folders.push_back(pb);
    }
  }
  std::uint64_t next_id = 1ull << 32;          // ids of contents of 8 bytes and more
  std::vector<std::uint64_t> short_ids(8, 0);  // per length below 8
  auto fresh_id = [&](std::uint64_t& len) {
    while (len < 8 && short_ids[len] >= (1ull << (8 * len))) ++len;
    return len < 8 ? short_ids[len]++ : next_id++;
  };

  // The true groups: one pair of 70 MiB, eight groups of 5 to 30 MB, the
  // rest log-uniform from 1 byte to 1 MiB; or, large, the large pairs and
  // the rest as before. Decoys and links are made for the groups from
  // `small` on.
  struct Group {
    std::uint64_t id, len;
    std::vector<std::string> paths;
  };
  std::vector<Group> groups;
  const std::size_t group_count = std::max<std::size_t>(12, static_cast<std::size_t>(3500 * scale));
  const std::size_t small = large ? kLargePairs : 1;
  for (std::size_t g = 0; g < group_count; ++g) {
    std::uint64_t len = large    ? (g < small ? kLargeSize : r.log_size(1, 1 << 20))
                        : g == 0 ? (70ull << 20)
                        : g <= 8 ? 5000000 + r.below(25000000)
                                 : r.log_size(1, 1 << 20);
    std::size_t copies = g < small && (large || g == 0) ? 2 : 2 + r.below(4);
    std::uint64_t id = fresh_id(len);
    std::string data = content(id, len);
    Group gr{id, len, {}};
    for (std::size_t c = 0; c < copies; ++c) {
      gr.paths.push_back(t.new_path(r));
      if (!t.put(gr.paths.back(), data)) return false;
    }
    groups.push_back(std::move(gr));
  }

  // Decoys, each a content of its own.
  const std::size_t decoys = std::max<std::size_t>(4, static_cast<std::size_t>(300 * scale));
  std::size_t made[4] = {0, 0, 0, 0};
  for (std::size_t g = small; g < groups.size(); ++g) {
    const Group& gr = groups[g];
    if (gr.len < 8) continue;
    std::string data = content(gr.id, gr.len);
    int kind = static_cast<int>(g % 4);
    if (made[kind] >= decoys) continue;
    if (kind == 0) {  // same size, other content
      std::uint64_t len = gr.len;
      data = content(fresh_id(len), len);
    } else if (kind == 1) {  // same first 16 KiB
      if (gr.len <= 16384 + 1) continue;
      data[16384 + (gr.len - 16384) / 2] ^= 0x5a;
    } else if (kind == 2) {  // same last 16 KiB
      if (gr.len <= 32768) continue;
      data[8 + (gr.len - 16392) / 2] ^= 0x5a;
    } else {  // all but the last byte
      data[gr.len - 1] ^= 0x01;
    }
    ++made[kind];
    if (!t.put(t.new_path(r), data)) return false;
  }

  // Unique files, 8 bytes to 256 KiB, up to the target count less the links
  // and empty files still to come.
  const std::size_t links = std::max<std::size_t>(2, static_cast<std::size_t>(200 * scale));
  const std::size_t empties = 250;
  std::vector<std::string> uniques;
  while (t.files + 3 * links + empties < target_files) {
    std::uint64_t len = r.log_size(8, 256 << 10);
    uniques.push_back(t.new_path(r));
    if (!t.put(uniques.back(), content(fresh_id(len), len))) return false;
  }

  // Hard links to group members (the group keeps its inodes) and to unique
  // files (one inode: no group).
  for (std::size_t i = 0; i < links; ++i) {
    Group& gr = groups[small + r.below(groups.size() - small)];
    std::string p = t.new_path(r);
    if (::link(gr.paths[0].c_str(), p.c_str()) != 0) return false;
    gr.paths.push_back(p);
    ++t.files;
    std::string q = t.new_path(r);
    if (::link(uniques[r.below(uniques.size())].c_str(), q.c_str()) != 0) return false;
    ++t.files;
  }
  // Symbolic links to copies: never listed.
  for (std::size_t i = 0; i < links; ++i) {
    const Group& gr = groups[small + r.below(groups.size() - small)];
    if (::symlink(gr.paths[r.below(gr.paths.size())].c_str(), t.new_path(r).c_str()) != 0) return false;
  }
  for (std::size_t i = 0; i < empties; ++i) {
    if (!t.put(t.new_path(r), "")) return false;
  }
  for (auto& gr : groups) t.truth.push_back(std::move(gr.paths));
  return true;
}

// Paths to inode sets: each path resolved with stat, sets of fewer than two
// inodes dropped. Unresolvable paths count as a failure.
bool to_inodes(const std::vector<std::vector<std::string>>& groups, InodeSets& out, std::uint64_t* wasted) {
  out.clear();
  if (wasted) *wasted = 0;
  for (const auto& g : groups) {
    std::set<ino_t> inodes;
    off_t size = 0;
    for (const auto& p : g) {
      struct stat st;
      if (::stat(p.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot stat %s\n", p.c_str());
        return false;
      }
      inodes.insert(st.st_ino);
      size = st.st_size;
    }
    if (inodes.size() < 2) continue;
    if (wasted) *wasted += (inodes.size() - 1) * static_cast<std::uint64_t>(size);
    out.insert(std::vector<ino_t>(inodes.begin(), inodes.end()));
  }
  return true;
}

bool ours(const std::string& root, InodeSets& sets) {
  auto ok = call_ok(KB_CALL_EXE, "find_duplicates", {{"path", root}});
  if (!ok) return false;
  std::vector<std::vector<std::string>> groups;
  for (const auto& g : *ok) {
    groups.emplace_back();
    for (const auto& f : g["files"]) groups.back().push_back(f["path"].get<std::string>());
  }
  return to_inodes(groups, sets, nullptr);
}

bool jdupes(const std::string& root, InodeSets& sets) {
  std::string out;
  if (!run_for_output({"jdupes", "-r", "-q", root}, out)) {
    std::fprintf(stderr, "jdupes failed\n");
    return false;
  }
  std::vector<std::vector<std::string>> groups(1);
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) {
      if (!groups.back().empty()) groups.emplace_back();
    } else {
      groups.back().push_back(line);
    }
  }
  return to_inodes(groups, sets, nullptr);
}

// The read floor's input: every non-empty regular file below root that
// shares its size with another, dealt largest first to `readers` shares of
// about equal bytes (each to the share with the fewest so far), written to
// path as lines of names. False when a name holds a character that xargs
// would read as more than a name.
bool write_floor_list(const std::string& root, std::size_t readers, const std::string& path) {
  namespace fs = std::filesystem;
  std::map<std::uintmax_t, std::vector<std::string>> by_size;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.is_symlink() || e.file_size() == 0) continue;
    by_size[e.file_size()].push_back(e.path().string());
  }
  std::vector<std::pair<std::uintmax_t, std::string>> files;
  for (auto& [size, paths] : by_size) {
    if (paths.size() < 2) continue;
    for (auto& p : paths) {
      if (p.find_first_of(" \t\n'\"\\") != std::string::npos) return false;
      files.emplace_back(size, std::move(p));
    }
  }
  std::sort(files.begin(), files.end(), std::greater<>());
  std::vector<std::uintmax_t> bytes(readers, 0);
  std::vector<std::vector<std::string>> share(readers);
  for (auto& [size, p] : files) {
    const std::size_t r = static_cast<std::size_t>(std::min_element(bytes.begin(), bytes.end()) - bytes.begin());
    bytes[r] += size;
    share[r].push_back(std::move(p));
  }
  // Each reader's share in lines of at most kNames names (one line is one
  // command line), taken in turn: the first `readers` lines hold the
  // largest files, one reader's each.
  constexpr std::size_t kNames = 256;
  std::string all;
  for (std::size_t from = 0, more = 1; more; from += kNames) {
    more = 0;
    for (const auto& names : share) {
      if (from >= names.size()) continue;
      more = 1;
      for (std::size_t i = from; i < std::min(names.size(), from + kNames); ++i)
        all += (i > from ? " " : "") + names[i];
      all += "\n";
    }
  }
  return write_bytes(path, all.data(), all.size());
}

// `xargs -P N cat > /dev/null` over the lines of the floor list, one `cat`
// a line.
bool read_floor(const std::string& list, unsigned cores) {
  std::string out;
  if (run_for_output(
          {"sh", "-c", "exec xargs -P \"$1\" -L 1 cat < \"$2\" > /dev/null", "sh", std::to_string(cores), list}, out))
    return true;
  std::fprintf(stderr, "the read floor's xargs failed\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  auto args = large ? std::optional<TreeArgs>(TreeArgs{20000 + 2 * kLargePairs, argc > 2 ? std::atoi(argv[2]) : 5})
                    : parse_tree_args(argc, argv, "find_duplicates", 10000, 5);
  if (!args || args->runs <= 0) {
    if (large) std::fprintf(stderr, "usage: find_duplicates --large [runs]\n");
    return 2;
  }
  auto made = make_temp_root("find-duplicates");
  if (!made) return 1;
  Tree t;
  t.root = *made;
  plan("find_duplicates",
       large ? "8 pairs of 256 MiB files and about 20000 small ones in 2040 folders"
             : "about " + std::to_string(args->files) + " files in 2040 folders",
       args->runs, t.root);
  auto t0 = Clock::now();
  bool built = build_tree(t, args->files, large);
  std::printf("tree %llu files, %.2f GB in %zu folders, built in %.0f ms\n", static_cast<unsigned long long>(t.files),
              static_cast<double>(t.bytes) / 1e9, t.folders.size() + 40, ms_since(t0));
  int status = 0;
  InodeSets truth;
  std::uint64_t wasted = 0;
  if (!built || !to_inodes(t.truth, truth, &wasted)) {
    std::fprintf(stderr, "could not build the tree\n");
    status = 1;
  }
  auto check = [&](const char* who, int run_no, const InodeSets& got) {
    if (got == truth) return true;
    std::size_t missing = 0, extra = 0;
    for (const auto& s : truth) missing += !got.count(s);
    for (const auto& s : got) extra += !truth.count(s);
    std::fprintf(stderr, "%s run %d: %zu groups, %zu true groups missing, %zu wrong groups\n", who, run_no, got.size(),
                 missing, extra);
    return false;
  };
  // The read floor's list lies outside the tree.
  const unsigned cores = kb::available_processors().value_or(1);
  std::optional<std::string> floor_dir;
  std::string floor_list;
  if (status == 0 && large) {
    floor_dir = make_temp_root("find-duplicates-floor");
    if (floor_dir) floor_list = *floor_dir + "/lines";
    if (!floor_dir || !write_floor_list(t.root, cores, floor_list)) {
      std::fprintf(stderr, "could not write the read floor's list\n");
      status = 1;
    }
  }
  std::vector<double> mine, theirs, floor;
  InodeSets got;
  // Warm-up of each, checked too.
  if (status == 0 && !(ours(t.root, got) && check("keelbrix", -1, got))) status = 1;
  if (status == 0 && !(jdupes(t.root, got) && check("jdupes", -1, got))) status = 1;
  if (status == 0 && large && !read_floor(floor_list, cores)) status = 1;
  for (int i = 0; status == 0 && i < args->runs; ++i) {
    auto a = Clock::now();
    bool ok = ours(t.root, got);
    mine.push_back(ms_since(a));
    if (!ok || !check("keelbrix", i, got)) status = 1;
    if (large) {
      auto f = Clock::now();
      if (!read_floor(floor_list, cores)) status = 1;
      floor.push_back(ms_since(f));
    }
    auto b = Clock::now();
    ok = jdupes(t.root, got);
    theirs.push_back(ms_since(b));
    if (large) {
      say_run(i, args->runs, {{"ours", mine.back()}, {"read floor", floor.back()}, {"jdupes", theirs.back()}});
    } else {
      say_run(i, args->runs, {{"ours", mine.back()}, {"jdupes", theirs.back()}});
    }
    if (!ok || !check("jdupes", i, got)) status = 1;
  }
  if (status == 0) {
    double m_ours = median(mine), m_theirs = median(theirs);
    std::printf("find_duplicates median %.1f ms over %d runs\n", m_ours, args->runs);
    std::printf("jdupes -r -q    median %.1f ms over %d runs\n", m_theirs, args->runs);
    if (large)
      std::printf("read floor      median %.1f ms over %d runs (%u cores)\n", median(floor), args->runs, cores);
    std::printf("groups %zu, wasted %llu bytes by inode (both answers equal the truth)\n", truth.size(),
                static_cast<unsigned long long>(wasted));
    if (large) std::printf("floor ratio %.3f\n", m_ours / median(floor));
    std::printf("ratio %.3f\n", m_ours / m_theirs);
  }
  std::error_code ec;
  for (const std::string& made_root : {t.root, floor_dir.value_or("")}) {
    if (made_root.empty()) continue;
    std::filesystem::remove_all(made_root, ec);
    if (ec) std::fprintf(stderr, "could not remove %s: %s\n", made_root.c_str(), ec.message().c_str());
  }
  return status;
}
