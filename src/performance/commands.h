// The command rows of performance, monitoring and Smart Care.
#pragma once

namespace kb {

class Table;

void register_performance_commands(Table& t);

}  // namespace kb
