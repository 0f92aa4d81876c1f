// The one list of every subsystem's command rows. Each folder offers one
// register_<folder>_commands; register_all_commands calls them in turn.
#pragma once

namespace kb {

class Table;

void register_commands_commands(Table& t);  // progress, stop and the watch switch
void register_shell_commands(Table& t);     // shared routines of the shell
void register_cleaning_commands(Table& t);  // cleaning, removal and the Trash

void register_all_commands(Table& t);

}  // namespace kb
