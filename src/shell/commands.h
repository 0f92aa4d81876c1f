// The command rows of the window layer.
#pragma once

namespace kb {

class Table;

void register_shell_commands(Table& t);

}  // namespace kb
