// Moves to the Trash against `mv` of the same files into one folder.
//
//   move_to_trash [files] [runs]     (defaults: 5000 files in files/10 folders, 5 runs)
//
// Each run builds the files twice under a fresh temporary folder (which is
// also HOME), moves one copy with move_to_trash_core (the safety rules, the
// judged move of each item and the undo journal included) and the other with
// one `mv` of every file into one folder, alternately, and checks that every
// file reached its folder and that the journal names each move. Prints both
// medians and, as its last line, "ratio <move_to_trash time / mv time>".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cleaning/journal.h"
#include "cleaning/removal.h"
#include "services/process.h"

namespace {

namespace fs = std::filesystem;

// root/dK/file-J, files round-robin over the folders.
std::vector<std::string> build_files(const std::string& root, std::size_t files, std::size_t folders) {
  std::vector<std::string> out;
  if (::mkdir(root.c_str(), 0755) != 0) return out;
  for (std::size_t k = 0; k < folders; ++k)
    if (::mkdir((root + "/d" + std::to_string(k)).c_str(), 0755) != 0) return {};
  static const char buf[64] = "moved";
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

}  // namespace

int main(int argc, char** argv) {
  auto args = kb::bench::parse_tree_args(argc, argv, "move_to_trash", 5000, 5);
  if (!args) return 2;
  const std::size_t files = args->files;
  const std::size_t folders = std::max<std::size_t>(1, files / 10);
  auto made = kb::bench::make_temp_root("trash");
  if (!made) return 1;
  const std::string base = *made;
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("TMPDIR", base.c_str(), 1);
  const std::string a = base + "/a", b = base + "/b", into = base + "/into", trash = base + "/.Trash";

  std::vector<std::string> ours_paths, theirs_paths;
  auto prepare = [&](int) {
    (void)kb::run_program("rm", {"-rf", a, b, into, trash});
    kb::save_removals({});
    ours_paths = build_files(a, files, folders);
    theirs_paths = build_files(b, files, folders);
    if (ours_paths.size() != files || theirs_paths.size() != files || ::mkdir(into.c_str(), 0755) != 0) {
      std::fprintf(stderr, "could not build the files\n");
      return false;
    }
    ::sync();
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
    const std::size_t journalled = kb::load_removals().size();
    const std::size_t want_journal = std::min<std::size_t>(files, kb::kMaxRemovals);
    if (moved != files || count_in(trash) != files || journalled != want_journal) {
      std::fprintf(stderr, "move_to_trash moved %llu, %zu in the Trash, %zu journalled\n",
                   static_cast<unsigned long long>(moved), count_in(trash), journalled);
      ok = false;
    }
    if (!mv_ok || count_in(into) != files) {
      std::fprintf(stderr, "mv failed\n");
      ok = false;
    }
    return ok;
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
