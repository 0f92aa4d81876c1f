/*
 * Finds browser trace files in steps. profiles picks the folders that hold a browser's marker file
 * and collects the places it could not look into, and files_in turns those folders into candidate
 * paths. push_trace then keeps the candidates that are regular files and adds a row for each place
 * not checked. The overall totals are summed from the finished groups at the end.
 */
#include "cleaning/privacy_traces.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "cleaning/browser_scan.h"
#include "services/file_entry.h"
#include "services/folders.h"
#include "services/home.h"

namespace kb {

namespace {

// The size of a regular file (links followed), or nothing when the path is
// not one. err is set when the file's status could not be read for any
// other reason than that nothing is there.
bool regular_size(const std::string& p, std::uint64_t& size, int& err) {
  // Reset on entry because push_trace passes the same variable for a base file and its companions.
  err = 0;
  auto st = sys::stat(p, true);
  if (!st) {
    if (!nothing_there(st.error())) err = st.error();
    return false;
  }
  // A folder or a pipe under this name is neither a trace nor an error, so err stays 0.
  if (!S_ISREG(st->st_mode)) return false;
  // st_size is signed: a negative value would turn into a huge size in the cast.
  size = st->st_size > 0 ? static_cast<std::uint64_t>(st->st_size) : 0;
  return true;
}

// The folders directly in dir (links followed) that hold marker, in listing
// order. A dir that exists but cannot be listed, and a folder in it that
// cannot be looked into for its marker, go to unread.
std::vector<std::string> profiles(const std::string& dir, std::string_view marker, std::vector<Unread>& unread) {
  std::vector<std::string> out;
  auto entries = sys::list_dir(dir);
  if (!entries) {
    if (!nothing_there(entries.error())) unread.push_back({dir, entries.error()});
    return out;
  }
  for (const auto& e : *entries) {
    std::string p = join_path(dir, e.name);
    if (!sys::is_dir(p)) continue;
    // The marker file is what makes a folder a profile; a folder without it is passed over and not
    // reported.
    auto st = sys::stat(join_path(p, marker), true);
    if (st)
      out.push_back(std::move(p));
    else if (!nothing_there(st.error()))
      unread.push_back({std::move(p), st.error()});
  }
  return out;
}

// Pairs each profile with each name, profile by profile: two profiles with the names Cookies and
// Network/Cookies give four paths. Nothing is looked up here; push_trace drops the paths where no
// file is.
std::vector<std::string> files_in(const std::vector<std::string>& profs,
                                  std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const auto& p : profs)
    for (auto n : names) out.push_back(join_path(p, n));
  return out;
}

}  // namespace

void push_trace(std::vector<Category>& out, std::string key, std::string label, const std::vector<std::string>& bases,
                const std::vector<Unread>& unread) {
  Category cat{std::move(key), std::move(label), 0, 0, {}};
  // Keeps size and count in step with the files listed. Rows for unread places are pushed without
  // it, so count can be lower than the number of rows.
  auto add = [&](const std::string& p, std::uint64_t size) {
    cat.files.push_back(file_entry(p, size));
    cat.size += size;
    cat.count += 1;
  };
  std::vector<Unread> places = unread;
  for (const auto& base : bases) {
    std::uint64_t size = 0;
    int err = 0;
    if (!regular_size(base, size, err)) {
      // The base file's folder could not be looked into: it is the place
      // not checked.
      if (err != 0) places.push_back({std::string(parent_path(base).value_or(base)), err});
      // Companions are looked for only beside a base file that was found: without History,
      // History-wal is not tried.
      continue;
    }
    add(base, size);
    // SQLite adds these suffixes to the database's whole file name for its write-ahead log, that
    // log's shared index and the rollback journal.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string companion = base + suffix;
      if (regular_size(companion, size, err)) add(companion, size);
    }
  }
  const std::string home = home_dir().value_or("");
  std::vector<std::string> named;
  for (const Unread& u : places) {
    // Several base files can lie in the same folder, and the caller may have named it too. The
    // first error met for a place is the one shown.
    if (std::find(named.begin(), named.end(), u.place) != named.end()) continue;
    named.push_back(u.place);
    cat.files.push_back(unreadable_entry(home, u.place, u.err));
  }
  // A group that holds only unread places is still added, with size and count 0.
  if (!cat.files.empty()) out.push_back(std::move(cat));
}

std::expected<ScanResult, std::string> privacy_traces_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected("Home folder not found.");
  const std::string& h = *home;
  std::vector<Category> cats;

  // One Chromium-based browser: the start of its group keys ("chrome" gives "chrome-history"), the
  // name in its labels and its data folder below the home folder.
  struct Chromium {
    const char* id;
    const char* name;
    const char* dir;
  };
  // clang-format off
  static const Chromium chromiums[] = {
      {"chrome", "Chrome", "Library/Application Support/Google/Chrome"},
      {"edge", "Edge", "Library/Application Support/Microsoft Edge"},
      {"brave", "Brave", "Library/Application Support/BraveSoftware/Brave-Browser"},
  };
  // clang-format on
  for (const Chromium& b : chromiums) {
    std::vector<Unread> unread;
    auto profs = profiles(join_path(h, b.dir), "Preferences", unread);
    // A browser that is not installed gives neither profiles nor unread places and gets no groups.
    // An unread place alone is enough to go on, so that each group can name it.
    if (profs.empty() && unread.empty()) continue;
    const std::string id = b.id, name = b.name;
    push_trace(cats, id + "-history", name + " — History & downloads", files_in(profs, {"History"}), unread);
    // The cookie file may lie in the profile itself or in its Network folder, so both are tried.
    push_trace(cats, id + "-cookies", name + " — Cookies & sign-ins", files_in(profs, {"Cookies", "Network/Cookies"}),
               unread);
    push_trace(cats, id + "-formdata", name + " — Autofill & form data", files_in(profs, {"Web Data"}), unread);
  }

  std::vector<Unread> ff_unread;
  // places.sqlite, which also holds Firefox's bookmarks, only marks a profile here and is not
  // listed as a trace.
  auto ff = profiles(join_path(h, "Library/Application Support/Firefox/Profiles"), "places.sqlite", ff_unread);
  if (!ff.empty() || !ff_unread.empty()) {
    push_trace(cats, "firefox-cookies", "Firefox — Cookies & sign-ins", files_in(ff, {"cookies.sqlite"}), ff_unread);
    push_trace(cats, "firefox-formdata", "Firefox — Autofill & form data", files_in(ff, {"formhistory.sqlite"}),
               ff_unread);
  }

  // Safari's files have fixed paths, so they go to push_trace without a search for profiles; where
  // none of a group's files exist, the group is not added.
  push_trace(cats, "safari-history", "Safari — History", {join_path(h, "Library/Safari/History.db")});
  push_trace(cats, "safari-cookies", "Safari — Cookies & sign-ins",
             {join_path(h, "Library/Cookies/Cookies.binarycookies"),
              join_path(h, "Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies")});

  // The totals must be taken before the groups are moved into the result below.
  ScanResult res;
  res.root = h;
  for (const auto& c : cats) {
    res.total_size += c.size;
    res.file_count += c.count;
  }
  res.categories = std::move(cats);
  return res;
}

}  // namespace kb
