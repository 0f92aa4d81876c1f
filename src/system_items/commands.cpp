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

// Each row ties a command name to the function that answers it. The Arg entries stand in the order
// of that function's parameters, and their texts are the argument names, so renaming a command or
// an argument here changes what a caller has to send.
void register_system_items_commands(Table& t) {
  t.long_("list_apps", list_apps_impl);
  // All three arguments are strings, so a swapped pair would still compile: the bundle identifier
  // would then be sized as a path, or the path matched against Library entry names.
  t.long_("app_leftovers", app_leftovers_impl, Arg<std::string>{"appPath"}, Arg<std::string>{"bundleId"},
          Arg<std::string>{"name"});
  t.long_("find_orphans", find_orphans_impl);

  t.quick("is_windows", is_windows);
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

  t.long_("list_startup_items", list_startup_impl);
  // Wrapped in a lambda that calls it with no arguments, so the row declares none.
  t.long_("startup_entries", [] { return startup_entries_impl(); });
  t.long_("set_startup_enabled", set_startup_enabled, Arg<std::string>{"kind"}, Arg<std::string>{"id"},
          Arg<bool>{"enable"});
  // Takes three strings, kind, name and path, where set_startup_enabled takes kind, id and a bool;
  // the two rows' arguments are not interchangeable.
  t.long_("disable_startup_item", disable_startup_item, Arg<std::string>{"kind"}, Arg<std::string>{"name"},
          Arg<std::string>{"path"});
  t.long_("software_updates", software_updates_impl);
  t.long_("update_software", update_software, Arg<std::string>{"id"}, Arg<std::string>{"manager"});
  t.long_("system_updates", system_updates_impl);
  t.quick("open_system_updater", open_system_updater);
  t.long_("list_simulators", list_simulators_impl);
  t.long_("delete_simulators", delete_simulators, Arg<std::vector<std::string>>{"udids"});
  // An empty list means no HOME or no backups found; a Backup folder that exists but can't be
  // listed comes back as an error instead.
  t.long_("list_ios_backups", list_ios_backups_impl);
}

}  // namespace kb
