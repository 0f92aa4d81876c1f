// The command rows of the shared services.
#pragma once

namespace kb {

class Table;

void register_services_commands(Table& t);

}  // namespace kb
