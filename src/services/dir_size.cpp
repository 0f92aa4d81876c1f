/*
 * Adds up the lengths of the files below a path in one walk. The public functions share one
 * template and differ in whether files advance SCAN_COUNT, whether a cancelled scan ends the walk,
 * whether a callback may take folders over, and how unread folders are reported.
 */
#include "services/dir_size.h"

#include <sys/stat.h>

#include "services/progress.h"
#include "services/unread_places.h"
#include "services/walk_filters.h"

namespace kb {

namespace {

template <bool Tick, bool Stop, class HandOff>
std::uint64_t measure(const std::string& path, HandOff&& hand_off, std::uint64_t* unread = nullptr,
                      UnreadPlaces* places = nullptr) {
  std::uint64_t total = 0;
  DirWalk w(path);
  while (const WalkEntry* e = w.next()) {
    // An error entry adds nothing and the walk goes on; only an unread folder is reported, through
    // whichever of the two outputs was given.
    if (e->is_error()) {
      if (unread && e->is_unread_folder()) ++*unread;
      if (places && e->is_unread_folder()) places->note(e->path(), e->error());
      continue;
    }
    if (!size_walk_filter(*e)) {
      w.skip_dir();
      continue;
    }
    if constexpr (Stop) {
      // A cancelled walk returns the sum so far, not zero.
      if (scan_cancelled()) break;
    }
    // The starting path has depth 0 and is never offered, so its own files are counted here even
    // when hand_off accepts every folder. With 100 bytes of files beside one accepted folder the
    // result is 100, without that folder's bytes.
    if (e->is_dir() && e->depth() > 0 && hand_off(*e)) {
      w.skip_dir();
      continue;
    }
    if (e->is_file()) {
      if constexpr (Tick) SCAN_COUNT.fetch_add(1, std::memory_order_relaxed);
      total += regular_length(*e);
    }
  }
  return total;
}

// Hands no folder off: the walk measures every folder itself.
constexpr auto kHandOffNone = [](const WalkEntry&) { return false; };

}  // namespace

std::uint64_t dir_size(const std::string& path) { return measure<true, true>(path, kHandOffNone); }
std::uint64_t dir_size_notick(const std::string& path, std::uint64_t* unread) {
  return measure<false, false>(path, kHandOffNone, unread);
}
std::uint64_t dir_size_whole(const std::string& path) { return measure<true, false>(path, kHandOffNone); }
std::uint64_t dir_size_sharing(const std::string& path, const std::function<bool(const WalkEntry&)>& hand_off,
                               std::uint64_t* unread, UnreadPlaces* places) {
  return measure<true, true>(path, hand_off, unread, places);
}
std::uint64_t dir_size_noting(const std::string& path, UnreadPlaces& unread) {
  return measure<true, true>(path, kHandOffNone, nullptr, &unread);
}
std::uint64_t dir_size_notick_noting(const std::string& path, UnreadPlaces& unread) {
  return measure<false, false>(path, kHandOffNone, nullptr, &unread);
}

}  // namespace kb
