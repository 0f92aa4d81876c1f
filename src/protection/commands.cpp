// The command rows of the protection and privacy audits.
#include "protection/commands.h"

#include "commands/table.h"
#include "protection/adblock.h"
#include "protection/app_trust.h"
#include "protection/downloads.h"
#include "protection/extensions.h"
#include "protection/malware.h"
#include "protection/permissions.h"
#include "protection/persistence.h"
#include "protection/report.h"
#include "protection/scripts.h"
#include "protection/threats.h"

namespace kb {

void register_protection_commands(Table& t) {
  t.long_("scan_threats", scan_threats);
  t.long_("persistence_audit", persistence_audit);
  t.long_("script_persistence", script_persistence);
  t.long_("system_extensions", system_extensions);
  t.long_("app_trust", app_trust);

  // Switches, the malware scanner, downloads, permissions and the report.
  t.quick("adblock_status", adblock_status);
  t.long_("adblock_set", adblock_set, Arg<bool>{"enable"});
  t.long_("malware_status", malware_status);
  t.long_("malware_scan", malware_scan, Arg<std::string>{"path"});
  t.long_("install_clamav", install_clamav);
  t.long_("recent_downloads", [] { return recent_downloads(); });
  t.long_("quarantine_scan", [] { return quarantine_scan(); });
  t.long_("granted_permissions", granted_permissions);
  t.long_("app_permissions", app_permissions);
  t.quick("save_security_report", save_security_report, Arg<std::string>{"html"});
}

}  // namespace kb
