// The command rows of the applications and system items.
#include "system_items/commands.h"

#include "commands/table.h"
#include "system_items/apps.h"
#include "system_items/backups.h"
#include "system_items/leftovers.h"
#include "system_items/orphans.h"
#include "system_items/simulators.h"
#include "system_items/startup.h"
#include "system_items/updates.h"
#include "system_items/windows_edition.h"

namespace kb {

void register_system_items_commands(Table& t) {
  t.long_("list_apps", list_apps_impl);
  t.long_("app_leftovers", app_leftovers_impl, Arg<std::string>{"appPath"}, Arg<std::string>{"bundleId"},
          Arg<std::string>{"name"});
  t.long_("find_orphans", find_orphans_impl);

  t.long_("win_maint_status", win_maint_status);
  t.long_("scan_registry_orphans", scan_registry_orphans);
  t.long_("clean_registry_orphans", clean_registry_orphans, Arg<std::vector<std::string>>{"keys"});
  t.long_("win_component_cleanup", win_component_cleanup);
  t.long_("clean_win_updates", clean_win_updates);
  // Answered from its task once the argument is read; no work starts.
  t.long_with_shortcut(
      "uninstall_windows_app",
      [](const std::string&) -> std::optional<Answer> { return Answer::message(std::string(kOnlyOnWindows)); },
      [](const std::string&) { return Nothing{}; }, Arg<std::string>{"id"});
  t.long_("wipe_free_space", wipe_free_space);

  register_startup_commands(t);
  register_updates_commands(t);
  register_simulator_commands(t);
  register_backup_commands(t);
}

}  // namespace kb
