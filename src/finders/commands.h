// The command rows of the file finders.
#pragma once

namespace kb {

class Table;

void register_finders_commands(Table& t);

}  // namespace kb
