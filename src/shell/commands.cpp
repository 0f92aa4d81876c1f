// The command rows of the window layer.
#include "shell/commands.h"

#include "commands/table.h"
#include "shell/lifecycle.h"

namespace kb {

void register_shell_commands(Table& t) {
  // Restarts the program instead of answering.
  t.quick("relaunch", relaunch);
}

}  // namespace kb
