// The application list: every bundle at the top level of the system and
// personal Applications folders with its size, bundle identifier, a small
// icon and its last use; and the cached larger icon of one app that the
// activity monitor shows.
//
//   std::vector<AppEntry> apps = list_apps_impl();   largest first
//   std::string icon = app_icon_b64("/Applications/Safari.app");
//
// A missing folder, an unreadable file, a missing or failing tool give the
// default of that field (empty bundle_id, empty icon); a tool's answer is
// taken only in its own shape (a date from date and mdls, a file name from
// defaults, a PNG from sips). An Applications folder that exists but cannot
// be listed is never read as empty: the list fails when it was the only one
// there, and otherwise names it through the progress slot
// (UnreadPlaces::report), as it names a folder inside a bundle that could
// not be read (the app's size is then short) and a bundle's Info.plist that
// could not be read (no identifier). The tools are run by bare name, and
// their exit status decides.
// Where mdls gives no answer (missing, hung, refused, neither its date nor
// "(null)") the last use reads "Couldn't check — <why>" and the app is not
// judged unused; with "(null)" the app's own files below the home folder
// alone date it, and with nothing to date it it reads "Usage unknown". A call
// that lists many apps gives all its runs one deadline (the standard limit)
// and one StallGuard: a tool that hung for one app is not run again for the
// others, which get what that app got. A bundle whose path is not valid
// UTF-8 is not listed.
//
// An icon is decoration, never a filter: an app whose icon could not be
// made is listed (and offered to the activity monitor) with the empty icon.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/process.h"
#include "system_items/records.h"

namespace kb {

class UnreadPlaces;

// The entries named *.app (extension exactly "app") directly in each root, in
// listing order, roots in order; a folder that exists but could not be
// listed is noted in unread (and gives no bundles), an entry gone meanwhile
// is skipped. With one_level_down, the *.app entries of each non-bundle
// folder directly in a root follow that folder's place (a suite folder,
// Utilities), and such a folder shut is noted too.
std::vector<std::string> app_bundles(UnreadPlaces& unread, bool one_level_down = false);

// The numbers of a date text: the pieces between "-" that read as signed
// 64-bit decimals, in order ("2024-3-7" gives 2024, 3, 7; "x-5" gives 5).
std::vector<std::int64_t> date_numbers(std::string_view text);

// y * 372 + m * 31 + d; none when that leaves the signed 64-bit range.
std::optional<std::int64_t> pseudo_day_key(std::int64_t y, std::int64_t m, std::int64_t d);

// Today's key from `date +%Y-%m-%d`; 0 when date gave no answer, refused,
// printed no date (is_date_text) or the key would overflow.
std::int64_t today_key(const Deadline& deadline = Deadline());

// The best last-use date of one app: its key and its text, YYYY-MM-DD.
struct LastUse {
  std::int64_t key = 0;
  std::string text;
};

// The keep-latest step: takes the candidate when it holds three numbers, its
// key fits and it is later than best (or there is no best yet); the stored
// text is re-made from the numbers, zero-padded.
void keep_latest(std::optional<LastUse>& best, std::string_view candidate);

// Spotlight's last-used date, then the modification dates of the app's
// container, preferences and saved state below the home folder (when
// bundle_id is not empty); the latest wins; none when nothing gave a date
// (Spotlight said "(null)"). Fails with why when Spotlight gave no answer:
// without run_mdls (the caller found no mdls to run) not_started_text, else
// the run's failure, its refusal, or unreadable_text for anything but
// "YYYY-MM-DD HH:MM:SS +hhmm" or "(null)".
std::expected<std::optional<LastUse>, std::string> app_last_used(const std::string& bundle,
                                                                 const std::string& bundle_id, bool run_mdls = true,
                                                                 StallGuard* stalls = nullptr,
                                                                 const Deadline& deadline = Deadline());

// unused: today's key is known (> 0) and lies 181 or more keys after best.
bool is_unused(std::int64_t today, std::int64_t best);

// The list's icon of one bundle: "data:image/png;base64,..." of a PNG at most
// 44 pixels on its larger side, or "" when none could be made (sips failed
// or wrote something that is no PNG). Without run_sips (the caller found no
// sips to run) the conversion counts as failed.
std::string list_icon(const std::string& bundle, bool run_sips = true, StallGuard* stalls = nullptr,
                      const Deadline& deadline = Deadline());

// Every bundle of app_bundles() whose path is valid UTF-8, measured and
// dated, sorted by size, largest first (stable). Sets SCAN_TOTAL to the
// number of those bundles and adds 1 to
// SCAN_COUNT per bundle. mdls and sips are looked up on PATH once per call,
// so a machine without them pays no failed start per bundle. Fails with
// couldnt_read_text when every Applications folder there could not be
// listed; one shut beside a readable one is told to the progress slot.
std::expected<std::vector<AppEntry>, std::string> list_apps_impl();
// The same on at most `threads` workers (list_apps_impl: the processors
// available); the answer does not depend on the number.
std::expected<std::vector<AppEntry>, std::string> list_apps_on(unsigned threads);

// The cached 64-pixel icon of one bundle: a PNG data URL, or "" when none
// could be made. Never fails (the error side of the type is never used): an
// icon is decoration, and the app it belongs to is shown without one. Every
// icon, the empty one too, is kept for the life of the process, except the
// empty icon of a defaults or sips that gave no answer (it could not start,
// hung, or is known to hang from stalls): the next call tries again. The
// converted file stays in the temporary folder.
std::expected<std::string, std::string> app_icon_b64(const std::string& bundle, StallGuard* stalls = nullptr);

}  // namespace kb
