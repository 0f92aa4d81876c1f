// The command rows of the file finders.
#include "finders/commands.h"

#include <string>

#include "commands/table.h"
#include "finders/duplicates.h"
#include "finders/folder_scan.h"
#include "finders/folder_sizes.h"
#include "finders/images/image_preview.h"
#include "finders/images/lookalikes.h"
#include "finders/mail_attachments.h"
#include "finders/storage.h"

namespace kb {

// Every row is long, so its work runs on a pool thread and leaves the event loop free. Names over
// 25 bytes make add throw; scan_personal_duplicates has 24.
void register_finders_commands(Table& t) {
  t.long_("find_duplicates", find_dups_impl, Arg<std::string>{"path"});
  t.long_("scan_personal_duplicates", personal_duplicates_impl);
  // Where the space went: the folder scan, the folder-size map, the storage
  // overview and Mail's attachments.
  t.long_(
      "scan_folder", [](std::string path) { return scan_impl(path); }, Arg<std::string>{"path"});
  // The lambda fixes the parameters at their defaults, so a caller can set only the path.
  t.long_(
      "folder_sizes", [](std::string path) { return folder_sizes_impl(path, FolderSizeParams{}); },
      Arg<std::string>{"path"});
  t.long_("storage_breakdown", [] { return storage_breakdown_impl(StorageParams{}); });
  t.long_("mail_attachments", [] { return mail_attachments_impl(); });

  // Look-alike images, previews and sizes.
  t.long_("find_similar_images", similar_images_impl, Arg<std::string>{"path"},
          OptU32{"threshold", kSimilarDefaultThreshold});
  t.long_("scan_personal_similar", personal_similar_impl);
  // Arguments are read in this order, so a bad path is reported before a bad max.
  t.long_("image_thumb", image_thumb_impl, Arg<std::string>{"path"}, OptU32{"max", 160});
  // Turns an empty optional into an error, so run_and_answer replies with the message instead of
  // encoding a size that could not be read.
  t.long_(
      "image_dims",
      [](const std::string& path) -> std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> {
        if (auto d = image_dims_impl(path)) return *d;
        return std::unexpected(std::string(kReadImageSizeError));
      },
      Arg<std::string>{"path"});
}

}  // namespace kb
