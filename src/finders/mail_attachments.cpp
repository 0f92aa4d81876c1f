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
#include "services/process.h"
#include "services/progress.h"

namespace kb {

bool walk_mail_attachments(const std::string& folder, bool inside, std::vector<FileEntry>& files, std::uint64_t& total,
                           std::uint64_t& count, const std::function<bool()>& past_deadline,
                           std::uint64_t& unread_folders, std::uint64_t& unread_files, std::uint64_t& unsearched) {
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
      if (past_deadline()) {
        if (d == 0) return false;
        ++unsearched;
        w.skip_dir();
        continue;
      }
      inside_at.resize(d + 1);
      inside_at[d] = d == 0 ? inside : (inside_at[d - 1] || e->name() == kAttachmentsFolder);
      continue;
    }
    if (e->is_symlink() || d == 0 || !inside_at[d - 1]) continue;
    struct stat st;
    if (!e->stat(st)) {
      if (!gone_or_replaced(errno)) ++unread_files;
      continue;
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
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
  return true;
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
  std::uint64_t unread = 0, unread_files = 0, unsearched = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  const auto past = [until] { return std::chrono::steady_clock::now() >= until; };
  if (!walk_mail_attachments(root, false, out.files, out.total, out.count, past, unread, unread_files, unsearched)) {
    return std::unexpected(couldnt_check("time ran out before ~/Library/Mail was searched."));
  }
  scan_skipped(unread, folders_not_read(unread));
  if (unread_files > 0) scan_skipped(unread_files, not_read_text(unread_files, "file", "files"));
  // Folders reached after the deadline were not looked in: that is said
  // (and when the Mail folder itself was one there is no answer, above).
  if (unsearched > 0) {
    scan_skipped(unsearched, couldnt_check("time ran out before " + std::to_string(unsearched) +
                                           (unsearched == 1 ? " folder of ~/Library/Mail was searched."
                                                            : " folders of ~/Library/Mail were searched.")));
  }
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  if (out.files.size() > kMailFilesListed) out.files.resize(kMailFilesListed);
  return out;
}

}  // namespace kb
