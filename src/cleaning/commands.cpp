// The command rows of cleaning, removal and the Trash.
#include "cleaning/browser_scan.h"
#include "commands/registry.h"
#include "commands/table.h"

namespace kb {

void register_cleaning_commands(Table& t) {
  register_browser_scan_commands(t);
}

}  // namespace kb
