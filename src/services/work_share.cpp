#include "services/work_share.h"

#include "services/fs_walk.h"

namespace kb {

std::optional<std::string> hand_off_path(const WalkEntry& folder) {
  std::string path = folder.path();
  if (path.size() >= kMaxHandOffPath) return std::nullopt;
  return path;
}

}  // namespace kb
