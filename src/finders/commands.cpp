// The command rows of the file finders.
#include "finders/commands.h"

#include <string>

#include "commands/table.h"
#include "finders/duplicates.h"

namespace kb {

void register_finders_commands(Table& t) {
  t.long_("find_duplicates", find_dups_impl, Arg<std::string>{"path"});
  t.long_("scan_personal_duplicates", personal_duplicates_impl);
}

}  // namespace kb
