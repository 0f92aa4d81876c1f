// The program's command table: the one place that lists every subsystem's
// rows. Each folder offers one register_<folder>_commands; the table calls
// them in turn.
#pragma once

#include "commands/table.h"

namespace kb {

void register_all_commands(Table& t);

// A new table holding every subsystem's rows.
Table build_command_table();

// The program's table, built once on first use.
const Table& command_table();

}  // namespace kb
