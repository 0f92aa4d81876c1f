#include "finders/mail_attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/paths.h"
#include "base/utf8.h"
#include "services/fs_walk.h"
#include "services/home.h"

namespace kb {

void walk_mail_attachments(const std::string& folder, bool inside, std::vector<FileEntry>& files, std::uint64_t& total,
                           std::uint64_t& count, std::chrono::steady_clock::time_point deadline) {
  // inside_at[d]: whether the folder open at depth d lies inside an
  // "Attachments" folder (or is one, below the start).
  std::vector<bool> inside_at;
  std::string path;
  DirWalk w(folder);
  while (const WalkEntry* e = w.next()) {
    if (e->is_error()) continue;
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
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  walk_mail_attachments(root, false, out.files, out.total, out.count, std::chrono::steady_clock::now() + deadline);
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
  if (out.files.size() > kMailFilesListed) out.files.resize(kMailFilesListed);
  return out;
}

}  // namespace kb
