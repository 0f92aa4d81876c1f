// The command rows of cleaning, removal and the Trash.
#include "cleaning/trash.h"
#include "cleaning/weekly_agents.h"
#include "commands/registry.h"
#include "commands/table.h"

namespace kb {

void register_cleaning_commands(Table& t) {
  register_trash_commands(t);
  register_weekly_agent_commands(t);
}

}  // namespace kb
