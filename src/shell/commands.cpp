// The command rows of the shell's shared routines.
#include "shell/commands.h"

#include "commands/table.h"
#include "shell/error_log.h"
#include "shell/folders.h"
#include "shell/lifecycle.h"
#include "shell/probes.h"
#include "shell/process.h"

namespace kb {

void register_shell_commands(Table& t) {
  register_process_commands(t);
  register_probe_commands(t);
  register_folder_commands(t);
  register_error_log_commands(t);
  // Restarts the program instead of answering.
  t.quick("relaunch", relaunch);
}

}  // namespace kb
