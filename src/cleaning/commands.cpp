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
  register_exclusion_commands(t);
  register_journal_commands(t);
  register_removal_commands(t);
  register_history_commands(t);
  register_browser_scan_commands(t);
  register_privacy_traces_commands(t);
  register_system_junk_commands(t);
  register_dev_junk_commands(t);
  register_trash_commands(t);
  register_weekly_agent_commands(t);
  register_cleanup_scan_commands(t);
  register_reclaimable_commands(t);
}

}  // namespace kb
