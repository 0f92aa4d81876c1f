#include "finders/folder_sizes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "commands/args.h"
#include "services/progress.h"
#include "finders/deadline_channel.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/probes.h"

namespace kb {

namespace {

// Folders macOS guards behind Full Disk Access, wherever they are.
constexpr std::array<std::string_view, 6> kPrivacyNames = {"Music",     "Movies",    "Desktop",
                                                           "Pictures",  "Documents", "Downloads"};

struct Kid {
  std::string name;  // as the listing gives it (bytes)
  std::string path;
  std::uint64_t size = 0;
  bool is_dir = false;
  bool private_dir = false;
};

// What the caller and every worker share; the caller may leave first.
struct SizingState {
  std::vector<Kid> kids;
  std::vector<std::size_t> work;  // positions in kids, listing order
  std::atomic<std::size_t> next{0};
  std::function<std::uint64_t(const std::string&)> measure;
  DeadlineChannel channel;
};

void size_worker(std::shared_ptr<SizingState> s) {
  DeadlineChannel::Sender leaving(std::shared_ptr<DeadlineChannel>(s, &s->channel));
  try {
    for (;;) {
      if (scan_cancelled() || !s->channel.receiver_alive()) return;
      const std::size_t i = s->next.fetch_add(1);
      if (i >= s->work.size()) return;
      const std::uint64_t bytes = s->measure(s->kids[s->work[i]].path);
      if (!s->channel.send(i, bytes)) return;
    }
  } catch (...) {
    // A folder that could not be measured stays 0; the thread just ends.
  }
}

// The path children are joined to: trailing slashes dropped ("/" stays).
std::string_view listing_base(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The direct children of dir, or the error number when it cannot be opened.
std::expected<std::vector<Kid>, int> list_kids(const std::string& dir, bool full_disk) {
  std::vector<Kid> kids;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(errno);
  const int fd = ::dirfd(d);
  const std::string_view base = listing_base(dir);
  while (const dirent* de = ::readdir(d)) {
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    Kid k;
    k.name = n;
    k.path = join_path(base, k.name);
    unsigned char type = de->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      // Decided without following a link, so a link stays a link.
      if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    if (type == DT_DIR) {
      k.is_dir = true;
      k.private_dir = !full_disk && std::find(kPrivacyNames.begin(), kPrivacyNames.end(),
                                              std::string_view(k.name)) != kPrivacyNames.end();
    } else if (type != DT_LNK) {
      if (have_stat || ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        k.size = st.st_size > 0 && !S_ISLNK(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
      }
    }
    kids.push_back(std::move(k));
  }
  ::closedir(d);
  return kids;
}

}  // namespace

std::size_t folder_size_worker_count(std::optional<unsigned> processors) {
  if (!processors || *processors == 0) return 4;
  return std::clamp<std::size_t>(*processors, 2, 8);
}

std::expected<SpaceView, std::string> folder_sizes_impl(const std::string& path, const FolderSizeParams& params) {
  std::string current = path;
  if (current.empty()) {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(kHomeNotFound));
    current = std::move(*home);
  }
  struct stat top;
  if (current.find('\0') != std::string::npos || ::stat(current.c_str(), &top) != 0) {
    return std::unexpected("Path not found: " + utf8_lossy(current));
  }

  const bool full_disk = full_disk_access();
  auto state = std::make_shared<SizingState>();
  auto kids = list_kids(current, full_disk);
  // A folder that cannot be listed is no empty folder; a file has no children.
  if (!kids && S_ISDIR(top.st_mode)) {
    return std::unexpected("Can't read " + utf8_lossy(current) + ": " + os_error(kids.error()));
  }
  if (kids) state->kids = std::move(*kids);
  for (std::size_t i = 0; i < state->kids.size(); ++i) {
    if (state->kids[i].is_dir && !state->kids[i].private_dir) state->work.push_back(i);
  }
  state->measure = params.measure ? params.measure : [](const std::string& p) { return dir_size(p); };

  const std::size_t workers =
      folder_size_worker_count(params.processors ? params.processors() : available_processors());
  DeadlineChannel::Receiver listening(std::shared_ptr<DeadlineChannel>(state, &state->channel));
  for (std::size_t k = 0; k < workers; ++k) {
    state->channel.add_sender();
    try {
      std::thread(size_worker, state).detach();
    } catch (const std::system_error& e) {
      // Those already started see that nobody listens and end.
      state->channel.drop_sender();
      return std::unexpected(os_error(e.code().value()));
    }
  }

  const auto deadline = DeadlineChannel::Clock::now() + params.deadline;
  std::vector<std::uint64_t> received(state->kids.size(), 0);
  for (std::size_t got = 0; got < state->work.size(); ++got) {
    if (DeadlineChannel::Clock::now() >= deadline) break;
    auto m = state->channel.recv_until(deadline);
    if (!m) break;
    if (m->position < state->work.size()) received[state->work[m->position]] = m->bytes;
  }
  state->channel.close();

  SpaceView view;
  view.current = utf8_lossy(current);
  if (auto parent = parent_path(current)) view.parent = utf8_lossy(*parent);
  view.entries.reserve(state->kids.size());
  for (std::size_t i = 0; i < state->kids.size(); ++i) {
    const Kid& k = state->kids[i];
    const std::uint64_t size = k.is_dir ? received[i] : k.size;
    view.total += size;
    // An entry whose path is not UTF-8 is shown with its size but carries no
    // path: its text would name another entry, which a move would then hit.
    view.entries.push_back(SpaceEntry{utf8_lossy(k.name), utf8_valid(k.path) ? k.path : std::string(), size, k.is_dir});
  }
  std::stable_sort(view.entries.begin(), view.entries.end(),
                   [](const SpaceEntry& a, const SpaceEntry& b) { return a.size > b.size; });
  if (view.entries.size() > kSpaceEntries) view.entries.resize(kSpaceEntries);
  return view;
}

}  // namespace kb
