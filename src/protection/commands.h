// The command rows of the protection and privacy audits.
#pragma once

namespace kb {

class Table;

void register_protection_commands(Table& t);

}  // namespace kb
