// The command rows of the file finders.
#include "finders/commands.h"

#include "commands/table.h"

namespace kb {

void register_finders_commands(Table& t) {
  (void)t;
}

}  // namespace kb
