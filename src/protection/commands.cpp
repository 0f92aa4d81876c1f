// The command rows of the protection and privacy audits.
#include "protection/commands.h"

#include "commands/table.h"
#include "protection/app_trust.h"
#include "protection/extensions.h"
#include "protection/persistence.h"
#include "protection/scripts.h"
#include "protection/threats.h"

namespace kb {

void register_protection_commands(Table& t) {
  t.long_("scan_threats", scan_threats);
  t.long_("persistence_audit", persistence_audit);
  t.long_("script_persistence", script_persistence);
  t.long_("system_extensions", system_extensions);
  t.long_("app_trust", app_trust);
}

}  // namespace kb
