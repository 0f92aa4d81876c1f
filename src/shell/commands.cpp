// The command rows of the shell's shared routines.
#include "commands/registry.h"
#include "commands/table.h"

namespace kb {

void register_shell_commands(Table& t) { (void)t; }

}  // namespace kb
