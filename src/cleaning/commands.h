// The command rows of cleaning, removal and the Trash.
#pragma once

namespace kb {

class Table;

void register_cleaning_commands(Table& t);

}  // namespace kb
