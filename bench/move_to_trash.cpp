// Moves to the Trash against `mv` of the same files into one folder.
//
//   move_to_trash [files] [runs]     (defaults: 5000 files in files/10 folders, 5 runs)
//
// Each run builds the files twice under a fresh temporary folder (which is
// also HOME), moves one copy with move_to_trash_core (the safety rules, the
// judged move of each item and the undo journal included) and the other with
// one `mv` of every file into one folder, alternately, and checks that every
// file left its place and reached its folder under its own name, and that
// each journal entry names its move: the newest moves first, each with its
// original path, its path in the Trash, its name and its size. Prints both
// medians and, as its last line, "ratio <move_to_trash time / mv time>".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "bench_support.h"
#include "cleaning/journal.h"
#include "cleaning/removal.h"
#include "services/process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64;

// root/dK/file-J, files round-robin over the folders.
std::vector<std::string> build_files(const std::string& root, std::size_t files, std::size_t folders) {
  std::vector<std::string> out;
  if (::mkdir(root.c_str(), 0755) != 0) return out;
  for (std::size_t k = 0; k < folders; ++k) {
    kb::bench::stop_point();
    if (::mkdir((root + "/d" + std::to_string(k)).c_str(), 0755) != 0) return {};
  }
  static const char buf[kFileBytes] = "moved";
  for (std::size_t j = 0; j < files; ++j) {
    std::string p = root + "/d" + std::to_string(j % folders) + "/file-" + std::to_string(j) + ".dat";
    if (!kb::bench::write_bytes(p, buf, sizeof buf)) return {};
    out.push_back(std::move(p));
  }
  return out;
}

std::size_t count_in(const std::string& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Every file gone from its place and in `into` under its own name; prints
// the first that is not.
bool all_moved(const std::vector<std::string>& paths, const std::string& into, const char* who) {
  for (const auto& p : paths) {
    if (exists(p) || !exists(into + "/" + name_of(p))) {
      std::fprintf(stderr, "%s: %s did not reach %s\n", who, p.c_str(), into.c_str());
      return false;
    }
  }
  return true;
}

// The journal as one push per move, in the order given, would leave it: the
// last moves first, at most kMaxRemovals, each naming its own move, stamped
// within the run.
bool journal_names_moves(const std::vector<std::string>& paths, const std::string& trash, std::uint64_t t0,
                         std::uint64_t t1) {
  const auto list = kb::load_removals();
  const std::size_t want = std::min<std::size_t>(paths.size(), kb::kMaxRemovals);
  if (list.size() != want) {
    std::fprintf(stderr, "the journal holds %zu entries, not %zu\n", list.size(), want);
    return false;
  }
  for (std::size_t k = 0; k < want; ++k) {
    const std::string& p = paths[paths.size() - 1 - k];
    const kb::RemovalEntry& e = list[k];
    if (e.original != p || e.trashed != trash + "/" + name_of(p) || e.name != name_of(p) || e.size != kFileBytes ||
        e.ts < t0 || e.ts > t1) {
      std::fprintf(stderr, "journal entry %zu names %s -> %s (%s, %llu bytes, at %llu), not the move of %s\n", k,
                   e.original.c_str(), e.trashed.c_str(), e.name.c_str(), static_cast<unsigned long long>(e.size),
                   static_cast<unsigned long long>(e.ts), p.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "move_to_trash", 5000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const std::size_t folders = std::max<std::size_t>(1, files / 10);
  auto made = kb::bench::make_temp_root("trash");
  if (!made) return 1;
  const std::string base = *made;
  kb::bench::plan("move_to_trash",
                  "2 copies of " + std::to_string(files) + " files in " + std::to_string(folders) +
                      " folders, made afresh for each run",
                  args->runs, base);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("TMPDIR", base.c_str(), 1);
  const std::string a = base + "/a", b = base + "/b", into = base + "/into", trash = base + "/.Trash";

  std::vector<std::string> ours_paths, theirs_paths;
  std::uint64_t started = 0;
  auto prepare = [&](int) {
    // Under the watched limit: on a busy disk removing the last run's files
    // can outlast the standard one.
    auto rm =
        kb::run_program("rm", {"-rf", a, b, into, trash}, kb::RunOptions{.deadline = kb::Deadline(kb::Limit::watched)});
    if (!rm || !rm->success()) {
      std::fprintf(stderr, "could not remove the last run's files\n");
      return false;
    }
    kb::save_removals({});
    ours_paths = build_files(a, files, folders);
    theirs_paths = build_files(b, files, folders);
    if (ours_paths.size() != files || theirs_paths.size() != files || ::mkdir(into.c_str(), 0755) != 0) {
      std::fprintf(stderr, "could not build the files\n");
      return false;
    }
    ::sync();
    started = kb::unix_seconds();
    return true;
  };
  auto ours = [&] { return kb::move_to_trash_core(ours_paths).value_or(0); };
  auto theirs = [&] {
    std::vector<std::string> argv = theirs_paths;
    argv.push_back(into);
    auto r = kb::run_program("mv", argv);
    return r && r->success();
  };
  auto agree = [&](int, std::uint64_t moved, bool mv_ok) {
    bool ok = true;
    if (moved != files || count_in(trash) != files) {
      std::fprintf(stderr, "move_to_trash moved %llu, %zu in the Trash\n", static_cast<unsigned long long>(moved),
                   count_in(trash));
      ok = false;
    }
    ok = all_moved(ours_paths, trash, "move_to_trash") && ok;
    ok = journal_names_moves(ours_paths, trash, started, kb::unix_seconds()) && ok;
    if (!mv_ok || count_in(into) != files) {
      std::fprintf(stderr, "mv failed\n");
      ok = false;
    }
    return all_moved(theirs_paths, into, "mv") && ok;
  };
  const auto m = kb::bench::compare(args->runs, ours, theirs, agree, prepare);
  (void)kb::run_program("rm", {"-rf", base});
  if (!m) return 1;
  std::printf("%zu files in %zu folders, %d runs\n", files, folders, args->runs);
  std::printf("move_to_trash median %.1f ms\n", m->ours_ms);
  std::printf("mv median %.1f ms\n", m->theirs_ms);
  std::printf("ratio %.2f\n", m->ratio());
  return 0;
}
