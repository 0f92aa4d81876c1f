// The command rows of cleaning, removal and the Trash.
#include "cleaning/commands.h"

#include "cleaning/browser_scan.h"
#include "cleaning/cleanup_scan.h"
#include "cleaning/dev_junk.h"
#include "cleaning/exclusions.h"
#include "cleaning/history.h"
#include "cleaning/journal.h"
#include "cleaning/privacy_traces.h"
#include "cleaning/reclaimable.h"
#include "cleaning/removal.h"
#include "cleaning/system_junk.h"
#include "cleaning/trash.h"
#include "cleaning/weekly_agents.h"
#include "commands/table.h"

namespace kb {

void register_cleaning_commands(Table& t) {
  // Both exclusion changes answer with the list as read back from the file after the write, so a
  // caller can replace its own copy with the answer instead of patching it.
  t.quick("add_exclusion", add_exclusion, Arg<std::string>{"path"});
  t.quick("get_exclusions", get_exclusions);
  t.quick("remove_exclusion", remove_exclusion, Arg<std::string>{"path"});
  t.long_("clear_removals", clear_removals_impl);
  t.long_("recent_removals", recent_removals_impl);
  t.long_("restore_removals", restore_removals_impl, Arg<std::vector<std::string>>{"trashed"});
  // The lambda fixes the call to one parameter, matching the single Arg of the row; the same holds
  // for move_to_trash below.
  t.long_(
      "delete_paths", [](std::vector<std::string> paths) { return delete_paths_core(paths); },
      Arg<std::vector<std::string>>{"paths"});
  t.long_(
      "move_to_trash", [](std::vector<std::string> paths) { return move_to_trash_core(paths); },
      Arg<std::vector<std::string>>{"paths"});
  t.long_("cleanup_history", [] { return load_cleanups(); });
  // Nothing freed: answered from the task without reading or writing.
  t.long_with_shortcut(
      "record_cleanup",
      [](std::uint64_t bytes) -> std::optional<Answer> {
        // A returned Answer ends the command here, while nullopt lets it go on to record_cleanup:
        // 0 bytes gives JSON null at once, 4096 bytes is recorded.
        if (bytes == 0) return Answer::json("null");
        return std::nullopt;
      },
      record_cleanup, Arg<std::uint64_t>{"bytes"});
  t.long_("scan_privacy", privacy_impl);
  t.long_("privacy_traces", privacy_traces_impl);
  t.long_("scan_system_junk", system_junk_impl);
  // Can run for up to two watched limits: find has one deadline, and all du runs together share a
  // second that starts after the search. A tool that gives no answer fails the command rather than
  // giving an empty list.
  t.long_("scan_dev_junk", dev_junk_impl);
  t.long_("trash_info", [] { return trash_info_checked(); });
  t.long_("trash_items", trash_items_impl);
  t.long_("trash_size", trash_size_impl);
  t.long_("empty_trash", empty_trash_impl);
  t.long_("auto_empty_trash_status", auto_empty_trash_status);
  t.long_("set_auto_empty_trash", set_auto_empty_trash, Arg<bool>{"enable"});
  t.long_("enable_weekly_check", enable_weekly_check);
  t.long_("disable_weekly_check", disable_weekly_check);
  t.quick("weekly_check_status", weekly_check_status);
  t.long_("enable_weekly_cleanup", enable_weekly_cleanup);
  t.long_("disable_weekly_cleanup", disable_weekly_cleanup);
  t.quick("weekly_cleanup_status", weekly_cleanup_status);
  t.long_("scan_cleanup", cleanup_scan_impl);
  t.long_("reclaimable_summary", reclaimable_summary_impl);
  // No Arg is declared because the handle is not part of the command's input. The empty Nothing
  // reports only that the update call returned; no figure comes back through this row.
  t.long_("refresh_tray_reclaimable", [](AppHandle& app) -> Nothing {
    update_tray_reclaimable(app);
    return {};
  });
}

}  // namespace kb
