#include "finders/mail_attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/utf8.h"
#include "services/fs_walk.h"
#include "services/home.h"
#include "services/progress.h"

namespace kb {

void walk_mail_attachments(const std::string& folder, bool inside, std::vector<FileEntry>& files, std::uint64_t& total,
                           std::uint64_t& count, std::chrono::steady_clock::time_point deadline,
                           std::uint64_t& unread_folders) {
  // inside_at[d]: whether the folder open at depth d lies inside an
  // "Attachments" folder (or is one, below the start).
  std::vector<bool> inside_at;
  std::string path;
  DirWalk w(folder);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) {
      // A folder that could not be listed may hold attachments; one that
      // vanished since it was listed holds none.
      if (e->is_unread_folder()) ++unread_folders;
      continue;
    }
    const std::size_t d = e->depth();
    if (e->is_dir()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        w.skip_dir();
        continue;
      }
      inside_at.resize(d + 1);
      inside_at[d] = d == 0 ? inside : (inside_at[d - 1] || e->name() == kAttachmentsFolder);
      continue;
    }
    if (e->is_symlink() || d == 0 || !inside_at[d - 1]) continue;
    struct stat st;
    if (!e->stat(st) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size < kMinAttachmentBytes) continue;
    total += size;
    count += 1;
    path.clear();
    e->append_path(path);
    // Offered for the Trash by its text: a path that is not UTF-8 would name
    // another file, so it counts in the totals only.
    if (!utf8_valid(path)) continue;
    files.push_back(FileEntry{utf8_lossy(path), utf8_lossy(e->name()), size});
  }
}

std::expected<MailScan, std::string> mail_attachments_impl(std::chrono::milliseconds deadline) {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string("Home folder not found."));
  const std::string root = join_path(*home, "Library/Mail");
  MailScan out{0, 0, {}};
  auto st = sys::stat(root, true);
  if (!st) {
    if (nothing_there(st.error())) return out;
    return std::unexpected(couldnt_read_text("~/Library/Mail", st.error()));
  }
  if (!S_ISDIR(st->st_mode)) return out;
  // Without Full Disk Access the folder is there but cannot be opened: that
  // is no answer, not an empty one.
  if (auto err = sys::unopenable_dir(root)) return std::unexpected(couldnt_read_text("~/Library/Mail", *err));
  std::uint64_t unread = 0;
  walk_mail_attachments(root, false, out.files, out.total, out.count, std::chrono::steady_clock::now() + deadline,
                        unread);
  scan_skipped(unread, folders_not_read(unread));
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  if (out.files.size() > kMailFilesListed) out.files.resize(kMailFilesListed);
  return out;
}

}  // namespace kb
