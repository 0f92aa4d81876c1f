/*
 * Fills one command table by passing it by reference through each subsystem's registration
 * function, then keeps a single filled copy for the process.
 */
#include "app/commands.h"

#include "cleaning/commands.h"
#include "finders/commands.h"
#include "performance/commands.h"
#include "protection/commands.h"
#include "services/commands.h"
#include "shell/commands.h"
#include "system_items/commands.h"

namespace kb {

void register_all_commands(Table& t) {
  register_services_commands(t);
  register_shell_commands(t);
  register_cleaning_commands(t);
  register_finders_commands(t);
  register_protection_commands(t);
  register_system_items_commands(t);
  register_performance_commands(t);
}

Table build_command_table() {
  Table t;
  register_all_commands(t);
  return t;
}

const Table& command_table() {
  // The language runs this initialiser once even when threads race here, and the returned
  // reference outlives the call.
  static const Table table = build_command_table();
  return table;
}

}  // namespace kb
