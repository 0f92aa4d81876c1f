// Records of the protection and privacy audits. Process ids and ports are
// texts here, as the tools print them; age_days is the one signed number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace kb {

// One finding of scan_threats. signed is absent when the code signature was
// not checked.
struct Threat {
  KB_FIELDS(Threat, (std::string, name), (std::string, location), (std::string, path), (std::uint64_t, size),
            (std::optional<bool>, signed_))
};

// One line of an audit; ok is true when nothing needs attention.
struct SecurityItem {
  KB_FIELDS(SecurityItem, (std::string, key), (std::string, label), (std::string, status), (bool, ok),
            (std::string, detail))
};

// One launch item of persistence_audit.
struct PersistItem {
  KB_FIELDS(PersistItem, (std::string, name), (std::string, path), (std::string, location), (std::string, signing),
            (std::string, program), (bool, suspicious))
};

// One finding of script_persistence.
struct ScriptFinding {
  KB_FIELDS(ScriptFinding, (std::string, source), (std::string, detail), (std::string, path), (bool, suspicious))
};

// One system or kernel extension. The list of pending macOS updates uses the
// same layout (SystemUpdate, system_items/records.h).
struct SysExtItem {
  KB_FIELDS(SysExtItem, (std::string, name), (std::string, detail), (std::string, kind))
};

// An app holding privacy permissions, as the privacy database names it.
struct GrantedApp {
  KB_FIELDS(GrantedApp, (std::string, client), (std::string, name), (std::vector<std::string>, services),
            (bool, sensitive))
};

// An app and the permissions its Info.plist declares it may ask for.
struct AppPerm {
  KB_FIELDS(AppPerm, (std::string, name), (std::string, path), (std::vector<std::string>, perms))
};

// One listening program and port of network_listeners.
struct NetListener {
  KB_FIELDS(NetListener, (std::string, name), (std::string, port), (std::string, pid), (std::string, service),
            (bool, exposed), (bool, risky))
};

// One browser extension with its risk level and the reasons for it.
struct BrowserExt {
  KB_FIELDS(BrowserExt, (std::string, browser), (std::string, name), (std::string, id), (std::string, path),
            (std::string, risk), (std::vector<std::string>, reasons), (bool, flagged))
};

// One entry of recent_downloads; days is its age in whole days.
struct DownloadItem {
  KB_FIELDS(DownloadItem, (std::string, name), (std::string, path), (std::string, source), (std::string, origin),
            (std::uint64_t, size), (std::string, kind), (bool, risky), (std::uint64_t, days))
};

// One entry of quarantine_scan.
struct QuarantineItem {
  KB_FIELDS(QuarantineItem, (std::string, name), (std::string, path), (std::string, kind), (bool, risky),
            (std::string, from), (std::int64_t, age_days))
};

// An app whose code signature is not trusted, and why.
struct UnsafeApp {
  KB_FIELDS(UnsafeApp, (std::string, name), (std::string, path), (std::string, reason))
};

// One infected file that the malware scanner reported.
struct MalwareHit {
  KB_FIELDS(MalwareHit, (std::string, file), (std::string, threat))
};

// The answer of malware_status.
struct MalwareStatus {
  KB_FIELDS(MalwareStatus, (std::string, engine), (bool, available), (bool, realtime), (std::string, note))
};

// The answer of adblock_status.
struct AdblockStatus {
  KB_FIELDS(AdblockStatus, (bool, enabled), (std::uint64_t, count))
};

}  // namespace kb
