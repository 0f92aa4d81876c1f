// The command rows of cleaning, removal and the Trash.
#include "commands/registry.h"
#include "commands/table.h"

namespace kb {

void register_cleaning_commands(Table& t) { (void)t; }

}  // namespace kb
