// The command rows of the applications and system items.
#include "system_items/commands.h"

#include "commands/table.h"
#include "system_items/backups.h"
#include "system_items/simulators.h"
#include "system_items/startup.h"
#include "system_items/updates.h"

namespace kb {

void register_system_items_commands(Table& t) {
  register_startup_commands(t);
  register_updates_commands(t);
  register_simulator_commands(t);
  register_backup_commands(t);
}

}  // namespace kb
