// The command rows of the shell's shared routines.
#include "commands/registry.h"
#include "commands/table.h"
#include "shell/process.h"

namespace kb {

void register_shell_commands(Table& t) {
  register_process_commands(t);
}

}  // namespace kb
