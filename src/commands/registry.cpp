/*
 * Fills the caller's table group by group; a name repeated across groups throws.
 */
#include "commands/registry.h"

#include "commands/table.h"

namespace kb {

void register_all_commands(Table& t) {
  register_shell_commands(t);
  register_commands_commands(t);
  register_cleaning_commands(t);
}

}  // namespace kb
