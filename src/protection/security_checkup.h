// The security checkup: six protection settings, each read from one tool's
// text (standard output and standard error, through cmd_out) and reported as
// one SecurityItem with status "On"/"Off", ok = on, and the on- or off-text.
//
//   filevault   fdesetup status                            "filevault is on" (lower-cased)
//   firewall    defaults read …com.apple.alf globalstate    last digit of the trimmed text is 1 or 2
//   gatekeeper  spctl --status                             "assessments enabled" (lower-cased)
//   sip         csrutil status                             "enabled" (lower-cased)
//   updates     defaults read …SoftwareUpdate AutomaticCheckEnabled   trimmed text is "1"
//   screenlock  defaults read com.apple.screensaver askForPassword     trimmed text is "1"
//
// A tool that cannot start gives "", which reads as off; the six lines always
// come, in this order. Never fails.
#pragma once

#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

// The firewall rule: the last decimal digit of the trimmed text is 1 or 2.
bool firewall_on(std::string_view text);

std::vector<SecurityItem> security_checkup();

}  // namespace kb
