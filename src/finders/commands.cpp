// The command rows of the file finders.
#include "finders/commands.h"

#include <string>

#include "commands/table.h"
#include "finders/duplicates.h"
#include "finders/folder_scan.h"
#include "finders/folder_sizes.h"
#include "finders/mail_attachments.h"
#include "finders/storage.h"

namespace kb {

void register_finders_commands(Table& t) {
  t.long_("find_duplicates", find_dups_impl, Arg<std::string>{"path"});
  t.long_("scan_personal_duplicates", personal_duplicates_impl);
  // Where the space went: the folder scan, the folder-size map, the storage
  // overview and Mail's attachments.
  register_folder_scan_commands(t);
  register_folder_sizes_commands(t);
  register_storage_commands(t);
  register_mail_attachments_commands(t);
}

}  // namespace kb
