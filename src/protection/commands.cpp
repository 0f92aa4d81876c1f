// The command rows of the protection and privacy audits.
#include "protection/commands.h"

#include "commands/table.h"
#include "protection/adblock.h"
#include "protection/app_trust.h"
#include "protection/browser_extensions.h"
#include "protection/downloads.h"
#include "protection/extensions.h"
#include "protection/harden.h"
#include "protection/hijacks.h"
#include "protection/integrity.h"
#include "protection/listeners.h"
#include "protection/malware.h"
#include "protection/permissions.h"
#include "protection/persistence.h"
#include "protection/report.h"
#include "protection/scripts.h"
#include "protection/security_checkup.h"
#include "protection/sharing_wifi.h"
#include "protection/threats.h"
#include "protection/timemachine.h"
#include "protection/watcher.h"

namespace kb {

// Fills the given command table with the rows of the protection and privacy audits. Each row ties
// a command name to the function that answers it, entered through quick or long_, and where the
// command takes input an Arg gives the argument's type and name. No audit runs here: the functions
// are only handed to the table. A renamed string changes the command even though the function
// keeps its name.
void register_protection_commands(Table& t) {
  t.quick("set_realtime_monitor", set_realtime_monitor, Arg<bool>{"enabled"});
  t.quick("realtime_monitor_status", realtime_monitor_status);
  t.long_("scan_threats", scan_threats);
  t.long_("persistence_audit", persistence_audit);
  t.long_("script_persistence", script_persistence);
  t.long_("system_extensions", system_extensions);
  t.long_("app_trust", app_trust);

  // Extensions, settings checks, hijacks, listeners and hardening.
  t.long_("browser_extensions", browser_extensions);
  t.long_("security_checkup", security_checkup);
  t.long_("sharing_audit", sharing_audit);
  t.long_("wifi_audit", wifi_audit);
  t.long_("system_hijacks", system_hijacks);
  t.long_("integrity_audit", integrity_audit);
  t.long_("timemachine_audit", timemachine_audit);
  t.long_("network_listeners", network_listeners);
  // The keys are matched against HARDEN_COMMANDS ("firewall", "gatekeeper", "updates"); unknown
  // ones are passed over, and a list with no match makes the command fail.
  t.long_("harden", harden, Arg<std::vector<std::string>>{"keys"});
  t.quick("open_security_settings", open_security_settings, Arg<std::string>{"pane"});

  // Switches, the malware scanner, downloads, permissions and the report.
  t.quick("adblock_status", adblock_status);
  // The argument is named "enable" here but "enabled" in set_realtime_monitor; the two are not
  // interchangeable.
  t.long_("adblock_set", adblock_set, Arg<bool>{"enable"});
  t.long_("malware_status", malware_status);
  t.long_("malware_scan", malware_scan, Arg<std::string>{"path"});
  t.long_("install_clamav", install_clamav);
  // recent_downloads reads the clock itself and hands the time to recent_downloads_at, so the row
  // needs no argument.
  t.long_("recent_downloads", [] { return recent_downloads(); });
  t.long_("quarantine_scan", [] { return quarantine_scan(); });
  t.long_("granted_permissions", granted_permissions);
  t.long_("app_permissions", app_permissions);
  t.quick("save_security_report", save_security_report, Arg<std::string>{"html"});
}

}  // namespace kb
