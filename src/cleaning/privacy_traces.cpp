#include "cleaning/privacy_traces.h"

#include <sys/stat.h>

#include "base/sys.h"
#include "services/file_entry.h"
#include "services/folders.h"
#include "services/home.h"

namespace kb {

namespace {

// The size of a regular file (links followed), or nothing when the path is
// not one.
bool regular_size(const std::string& p, std::uint64_t& size) {
  auto st = sys::stat(p, true);
  if (!st || !S_ISREG(st->st_mode)) return false;
  size = st->st_size > 0 ? static_cast<std::uint64_t>(st->st_size) : 0;
  return true;
}

// The folders directly in dir (links followed) that hold marker, in listing
// order.
std::vector<std::string> profiles(const std::string& dir, std::string_view marker) {
  std::vector<std::string> out;
  auto entries = sys::list_dir(dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    std::string p = join_path(dir, e.name);
    if (!sys::is_dir(p)) continue;
    if (sys::exists(join_path(p, marker))) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> files_in(const std::vector<std::string>& profs,
                                  std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const auto& p : profs)
    for (auto n : names) out.push_back(join_path(p, n));
  return out;
}

}  // namespace

void push_trace(std::vector<Category>& out, std::string key, std::string label, const std::vector<std::string>& bases) {
  Category cat{std::move(key), std::move(label), 0, 0, {}};
  auto add = [&](const std::string& p, std::uint64_t size) {
    cat.files.push_back(file_entry(p, size));
    cat.size += size;
    cat.count += 1;
  };
  for (const auto& base : bases) {
    std::uint64_t size = 0;
    if (!regular_size(base, size)) continue;
    add(base, size);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string companion = base + suffix;
      if (regular_size(companion, size)) add(companion, size);
    }
  }
  if (!cat.files.empty()) out.push_back(std::move(cat));
}

std::expected<ScanResult, std::string> privacy_traces_impl() {
  auto home = home_dir();
  if (!home) return std::unexpected("Home folder not found.");
  const std::string& h = *home;
  std::vector<Category> cats;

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
    auto profs = profiles(join_path(h, b.dir), "Preferences");
    if (profs.empty()) continue;
    const std::string id = b.id, name = b.name;
    push_trace(cats, id + "-history", name + " — History & downloads", files_in(profs, {"History"}));
    push_trace(cats, id + "-cookies", name + " — Cookies & sign-ins", files_in(profs, {"Cookies", "Network/Cookies"}));
    push_trace(cats, id + "-formdata", name + " — Autofill & form data", files_in(profs, {"Web Data"}));
  }

  auto ff = profiles(join_path(h, "Library/Application Support/Firefox/Profiles"), "places.sqlite");
  if (!ff.empty()) {
    push_trace(cats, "firefox-cookies", "Firefox — Cookies & sign-ins", files_in(ff, {"cookies.sqlite"}));
    push_trace(cats, "firefox-formdata", "Firefox — Autofill & form data", files_in(ff, {"formhistory.sqlite"}));
  }

  push_trace(cats, "safari-history", "Safari — History", {join_path(h, "Library/Safari/History.db")});
  push_trace(cats, "safari-cookies", "Safari — Cookies & sign-ins",
             {join_path(h, "Library/Cookies/Cookies.binarycookies"),
              join_path(h, "Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies")});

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
