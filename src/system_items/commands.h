// The command rows of the applications and system items.
#pragma once

namespace kb {

class Table;

void register_system_items_commands(Table& t);

}  // namespace kb
