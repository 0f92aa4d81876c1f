#include "services/stored_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"

namespace kb {

namespace {

// How long a session waits for another process to let go of the file. A
// holder keeps it for one read and one write; one that stopped (a process
// halted in a debugger) must not freeze the window for ever, so after this
// the session goes on under the in-process lock alone.
constexpr int kLockWaitMs = 10000;

// The number n of a kept copy "<name>.unreadable.<n>".
std::optional<unsigned long> kept_number(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  if (entry.empty() || entry.front() == '0') return std::nullopt;
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), n);
  if (ec != std::errc() || end != entry.data() + entry.size()) return std::nullopt;
  return n;
}

// The numbers of the copies kept beside path, lowest first.
std::vector<unsigned long> kept_copies(const std::string& folder, const std::string& prefix) {
  std::vector<unsigned long> out;
  if (auto entries = sys::list_dir(folder))
    for (const auto& e : *entries)
      if (auto n = kept_number(e.name, prefix)) out.push_back(*n);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

StoredFile::Session::Session(const StoredFile& f, Access a) : file_(f), lock_(f.mu_) {
  if (a != Access::update) return;
  auto path = file_.path_();
  if (!path) return;
  // The lock file needs its folder; a read-change-write writes there anyway.
  if (auto dir = parent_path(*path); dir && !dir->empty()) (void)sys::make_dirs(std::string(*dir));
  // Without the lock file (a folder that cannot be written) the write fails
  // as well, and reports why.
  if (auto fd = sys::lock_file(*path + ".lock", kLockWaitMs)) flock_ = std::move(*fd);
}

StoredFile::Contents StoredFile::Session::read() const {
  Contents out;
  auto path = file_.path_();
  if (!path) return out;
  out.path = *path;
  auto text = sys::read_file(*path);
  if (!text) {
    // ENOTDIR: a file stands where a folder above should be, so nothing can
    // be at the path either.
    if (text.error() != ENOENT && text.error() != ENOTDIR) {
      out.refused = true;
      out.error = text.error();
    }
    return out;
  }
  out.found = true;
  out.text = std::move(*text);
  return out;
}

std::expected<void, std::string> StoredFile::Session::write(std::string_view text, bool keep_old) const {
  auto path = file_.path_();
  if (!path) return std::unexpected(std::string("No home directory"));
  const std::string folder(parent_path(*path).value_or("."));
  if (!folder.empty()) {
    if (auto made = sys::make_dirs(folder); !made) return std::unexpected(os_error(made.error()));
  }
  (void)sys::remove_stale_temps(*path);

  const std::string prefix = std::string(last_component(*path).value_or(*path)) + ".unreadable.";
  const std::string dir = folder.empty() ? std::string(".") : folder;
  std::string kept;
  if (keep_old) {
    auto have = kept_copies(dir, prefix);
    kept = join_path(dir, prefix + std::to_string(have.empty() ? 1 : have.back() + 1));
  }
  if (auto w = sys::write_file_atomic(*path, text, keep_old ? &kept : nullptr); !w)
    return std::unexpected(os_error(w.error()));
  if (keep_old) {
    auto have = kept_copies(dir, prefix);
    for (std::size_t i = 0; i + kKeptCopies < have.size(); ++i)
      (void)sys::remove_file(join_path(dir, prefix + std::to_string(have[i])));
  }
  return {};
}

}  // namespace kb
