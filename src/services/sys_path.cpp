#include "services/sys_path.h"

#include <cstdlib>

namespace kb {

std::string sys_path(std::string_view abs) {
  const char* root = std::getenv("KEELBRIX_SYSROOT");
  std::string out;
  if (root && *root) {
    out = root;
    while (!out.empty() && out.back() == '/') out.pop_back();
  }
  out += abs;
  return out;
}

}  // namespace kb
