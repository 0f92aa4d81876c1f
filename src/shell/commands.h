// The command rows of the shell's shared routines.
#pragma once

namespace kb {

class Table;

void register_shell_commands(Table& t);

}  // namespace kb
