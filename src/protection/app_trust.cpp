/*
 * Walks the application folders, puts the bundles that can be opened through codesign_describe,
 * and builds a row for a bundle that shows no signing authority or could not be judged. One
 * StallGuard and one UnreadPlaces are shared by the whole walk, so what happens at one bundle or
 * folder bears on later ones and on the final result. Rows are sorted by name first, and the
 * folders that could not be listed are put in front afterwards.
 */
#include "protection/app_trust.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "protection/codesign.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/unread_places.h"

namespace kb {

bool excluded_bundle_id(std::string_view bundle_id) {
  const std::string id = lower_utf8(bundle_id);
  if (id.starts_with("com.apple.")) return true;
  for (std::string_view shim : {".safari.webapp", ".chrome.app.", ".edge.app.", "com.brave.app."})
    if (id.contains(shim)) return true;
  return false;
}

std::expected<std::vector<UnsafeApp>, std::string> app_trust() {
  std::vector<UnsafeApp> out;
  StallGuard stalls;  // a codesign that hung is not run for the apps after
  UnreadPlaces unread;
  for (const auto& folder : app_roots()) {
    for (const auto& e : unread.list(folder)) {
      if (extension(e.name) != "app") continue;
      const std::string path = join_path(folder, e.name);
      // A bundle that cannot be opened is not one codesign could judge.
      if (auto inside = sys::list_dir(path); !inside && !nothing_there(inside.error())) {
        out.push_back({utf8_lossy(file_stem(e.name)), utf8_lossy(path),
                       couldnt_check(cant_be_read_text(shown_path(path), inside.error()))});
        continue;
      }
      const auto lines = codesign_describe(path, &stalls);
      if (lines && has_authority(*lines)) continue;
      // Asked after the signature, so the identifier is read just for bundles without an authority
      // line. It also drops an excluded app whose codesign run failed, but not a bundle that could
      // not be opened, which was listed above.
      if (excluded_bundle_id(read_bundle_id(path))) continue;
      // The failed run is tested first because *lines may be read just when there is a value. A
      // successful but empty answer ends in kReasonNoDeveloper.
      std::string reason = !lines                    ? couldnt_check(lines.error())
                           : says_not_signed(*lines) ? std::string(kReasonNotSigned)
                                                     : std::string(kReasonNoDeveloper);
      out.push_back({utf8_lossy(file_stem(e.name)), utf8_lossy(path), std::move(reason)});
    }
  }
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(),
                   [](const UnsafeApp& a, const UnsafeApp& b) { return cmp_lowercase(a.name, b.name); });
  // An app in a folder that could not be listed is not trusted either: the
  // folder is named first, with why.
  std::vector<UnsafeApp> shut;
  for (const auto& p : unread.places())
    shut.push_back({utf8_lossy(shown_path(p.path)), utf8_lossy(p.path),
                    couldnt_check(cant_be_read_text(shown_path(p.path), p.err))});
  out.insert(out.begin(), std::make_move_iterator(shut.begin()), std::make_move_iterator(shut.end()));
  return out;
}

}  // namespace kb
