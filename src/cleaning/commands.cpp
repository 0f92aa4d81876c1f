// The command rows of cleaning, removal and the Trash.
#include "cleaning/exclusions.h"
#include "cleaning/history.h"
#include "cleaning/journal.h"
#include "cleaning/removal.h"
#include "commands/registry.h"
#include "commands/table.h"

namespace kb {

void register_cleaning_commands(Table& t) {
  register_exclusion_commands(t);
  register_journal_commands(t);
  register_removal_commands(t);
  register_history_commands(t);
}

}  // namespace kb
