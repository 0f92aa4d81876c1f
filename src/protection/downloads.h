// What the user downloaded lately: recent_downloads (the Downloads folder's
// quarantined or installer-like entries, with origin and age) and
// quarantine_scan (the quarantined entries of Downloads and Desktop, the ones
// that run code when opened marked risky).
//
//   recent_downloads()   `xattr -p com.apple.quarantine` per visible entry,
//                        then `mdls -name kMDItemWhereFroms` for the <= 40 kept
//   quarantine_scan()    `xattr` per visible entry of the first 300 of each
//                        folder, `mdls ... -raw` per risky entry
//
// No home folder or a missing folder give no entries. A folder that exists
// but cannot be listed is never read as empty: recent_downloads, which
// looks only at Downloads, then fails with couldnt_read_text ("Couldn't
// read ~/Downloads — ..."); quarantine_scan names it first in its list, as
// an entry named as the user reads the folder ("~/Desktop"), its path the
// folder's, kind "file", not risky, from "Couldn't check — ~/Desktop can't
// be read. <why>", and fails so only when neither folder could be looked
// at. The clock is a parameter of the inner routines.
//
// xattr's answers are read by their shape: a mark is
// "<hex flags>;<hex time>;<agent>;<id>" and its line break (exit 0), none
// only when xattr exits 1 saying "No such xattr" and prints nothing on
// standard output; a list is one attribute name a line (no white space),
// ending with a line break, or nothing for a file without attributes.
//
// An entry whose xattr run gave no answer (not started, past its deadline,
// skipped after a hang, printing something that is not its answer) is not
// judged, and not dropped either: it is kept as a quarantined entry would
// be, recent_downloads with source couldnt_check(<why>), quarantine_scan
// with from couldnt_check(<why>) (risky by its kind, no mdls run). The runs
// of one call share a StallGuard: a hung xattr or mdls is waited out once;
// those of recent_downloads also share one standard deadline, so the runs
// left when it has passed are not started and fail with its text. The
// source (a mark's third field) is trimmed of white space, tabs included.
//
// mdls only gives the origin, read by its shape: "kMDItemWhereFroms = "
// (with -raw nothing) before "(null)" for none or the list, "(" and ")" on
// lines of their own around one quoted text a line. Where a run gave no
// answer or one of another shape, the origin is not known and says why:
// recent_downloads' origin is couldnt_check(<why>); quarantine_scan's from
// is origin_not_checked(<why>), since a from in "Couldn't check — " says the
// quarantine mark itself could not be read, and the page raises no alert
// for such an entry.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "protection/records.h"

namespace kb {

inline constexpr std::uint64_t kDownloadAgeCut = 2'678'400;  // 31 days
inline constexpr std::size_t kDownloadCap = 40;
inline constexpr std::size_t kQuarantineReadCap = 300;

// Why xattr's answer is no mark, or no list of attribute names
// (unreadable_text("xattr")).
inline constexpr std::string_view kXattrMarkUnreadable = "`xattr` gave an answer that could not be read.";
inline constexpr std::string_view kXattrListUnreadable = kXattrMarkUnreadable;

// The from of a quarantined entry whose origin could not be read: "Not
// checked — <why>".
std::string origin_not_checked(std::string_view why);

// The first web address in mdls output: from "http" up to a double quote,
// comma or white space.
std::string first_web_address(std::string_view mdls_output);
// The first line of `mdls -raw` output that, trimmed and stripped of
// quotes, parentheses and commas at both ends, begins with "http".
std::string first_address_line(std::string_view mdls_output);

struct QuarantineKind {
  std::string_view kind;
  bool risky;
};
// The kind of a quarantined entry by its name; executable_file tells
// whether an extension-less entry is a regular file with an execute bit.
QuarantineKind quarantine_kind(std::string_view name, bool executable_file);

std::expected<std::vector<DownloadItem>, std::string> recent_downloads_at(std::uint64_t now);
std::expected<std::vector<DownloadItem>, std::string> recent_downloads();
std::expected<std::vector<QuarantineItem>, std::string> quarantine_scan_at(std::uint64_t now);
std::expected<std::vector<QuarantineItem>, std::string> quarantine_scan();

}  // namespace kb
