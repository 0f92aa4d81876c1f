// The command rows of the shared services: programs, probes, folders, the
// error log and the progress slot.
#include "services/commands.h"

#include "commands/table.h"
#include "services/error_log.h"
#include "services/folders.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/records.h"

namespace kb {

void register_services_commands(Table& t) {
  // Each Arg names one parameter by position, so their order must match the lambda's. Both are
  // strings, so swapping the two would still compile and would put the body in the title.
  t.quick(
      "notify", [](std::string title, std::string body) { return notify(title, body); }, Arg<std::string>{"title"},
      Arg<std::string>{"body"});
  t.quick(
      "reveal_path", [](std::string path) { return reveal_path(path); }, Arg<std::string>{"path"});
  t.quick("open_disk_access_settings", [] { return open_disk_access_settings(); });
  // The record is built anew on each call, so full_disk_access() is asked every time; the second
  // field is a constant true.
  t.quick("access_status", [] { return AccessStatus{full_disk_access(), true}; });
  t.long_("disk_usage", disk_usage_impl);
  t.quick("common_dirs", common_dirs);
  t.quick("log_error", log_error, Arg<std::string>{"context"}, Arg<std::string>{"message"});
  t.quick("app_info", app_info);
  t.quick("begin_scan", begin_scan);
  t.quick("scan_progress", scan_progress);
  t.quick("cancel_scan", cancel_scan);
}

}  // namespace kb
