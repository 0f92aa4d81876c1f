#include "cleaning/removal_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace kb {

namespace {

#ifdef O_PATH
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

using Fd = UniqueFd;

}  // namespace

Fd open_parent(const std::string& canon, std::string& last) {
  if (canon.empty() || canon.front() != '/') return Fd();
  std::vector<std::string> parts;
  std::size_t i = 1;
  while (i <= canon.size()) {
    std::size_t j = canon.find('/', i);
    if (j == std::string::npos) j = canon.size();
    if (j > i) parts.emplace_back(canon.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) return Fd();
  Fd dir(::open("/", kWalkFlags));
  for (std::size_t k = 0; k + 1 < parts.size() && dir.ok(); ++k) {
    if (parts[k] == "." || parts[k] == "..") return Fd();
    dir = Fd(::openat(dir.get(), parts[k].c_str(), kWalkFlags));
  }
  last = parts.back();
  if (last == "." || last == "..") return Fd();
  return dir;
}

Fd open_dir_nofollow(const std::string& canon) {
  std::string last;
  Fd parent = open_parent(canon, last);
  if (!parent.ok()) return Fd();
  return Fd(::openat(parent.get(), last.c_str(), kWalkFlags));
}

}  // namespace kb
