/*
 * Opens folders along a canonical path without following links; open_parent() turns a failure into
 * an empty Fd and drops its errno, while open_dir_nofollow() passes the error on.
 */
#include "cleaning/removal_walk.h"

#include <utility>

#include "base/sys.h"

namespace kb {

using Fd = UniqueFd;

Fd open_parent(const std::string& canon, std::string& last) {
  auto dir = sys::open_parent_nofollow(canon, last);
  return dir ? std::move(*dir) : Fd();
}

sys::Result<Fd> open_dir_nofollow(const std::string& canon) {
  std::string last;
  auto parent = sys::open_parent_nofollow(canon, last);
  if (!parent) return std::unexpected(parent.error());
  return sys::open_dir_path_at(parent->get(), last.c_str());
}

}  // namespace kb
