// The security checkup: six protection settings, each read from one tool and
// reported as one SecurityItem with status "On"/"Off", ok = on, and the on-
// or off-text.
//
//   filevault   fdesetup status                            "filevault is on" (lower-cased)
//   firewall    defaults read …com.apple.alf globalstate    last digit of the trimmed value is 1 or 2
//   gatekeeper  spctl --status                             "assessments enabled" (lower-cased)
//   sip         csrutil status                             "enabled" (lower-cased)
//   updates     defaults read …SoftwareUpdate AutomaticCheckEnabled   trimmed value is "1"
//   screenlock  defaults read com.apple.screensaver askForPassword     trimmed value is "1"
//
// A setting is judged only from an answer of its tool: a key that `defaults`
// says does not exist is at its default (off). A tool that could not be
// started, did not answer, failed or printed something that is not one of
// its answers gives its line status "Not checked", ok false and the detail
// "Couldn't check — <why>". The six runs share one standard deadline; the
// six lines always come, in this order. Never fails.
//
// The other SecurityItem audits (sharing, Wi-Fi, hijacks, integrity, Time
// Machine) read their tools the same way, through the helpers below.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.h"  // is_decimal: how defaults prints a number or a boolean
#include "protection/records.h"
#include "services/process.h"

namespace kb {

// The firewall rule: the last decimal digit of the trimmed text is 1 or 2.
bool firewall_on(std::string_view text);

std::vector<SecurityItem> security_checkup();

// --- Reading a tool for an audit line --------------------------------------

// The line of a check that could not run: status kNotChecked, ok false,
// detail couldnt_check(reason).
SecurityItem not_checked_line(std::string_view key, std::string_view label, std::string_view reason);

// The value of `defaults read <domain> <key>`, trimmed; nullopt when the key
// is not set (defaults says it "does not exist" and exits 1); otherwise why
// it could not be read.
std::expected<std::optional<std::string>, std::string> defaults_value(std::string_view domain, std::string_view key,
                                                                      RunOptions options);

}  // namespace kb
