/*
 * Sets two limits for work shared among threads: which folders can be handed over, and how many
 * threads run.
 */
#include "services/work_share.h"

#include <algorithm>

#include "services/fs_walk.h"

namespace kb {

std::optional<std::string> hand_off_path(const WalkEntry& folder) {
  std::string path = folder.path();
  if (path.size() >= kMaxHandOffPath) return std::nullopt;
  return path;
}

unsigned pool_threads(std::optional<unsigned> processors) {
  if (!processors || *processors == 0) return 4;
  // One processor gives 2, twelve give 8.
  return std::clamp(*processors, 2u, 8u);
}

}  // namespace kb
