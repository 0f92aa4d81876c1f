/*
 * Reads HOME afresh on each call; shown_path passes an empty home to tilde_path when home_dir
 * rejects the value.
 */
#include "services/home.h"

#include <cstdlib>

#include "base/paths.h"
#include "base/utf8.h"

namespace kb {

std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || *h != '/') return std::nullopt;
  std::string s(h);
  if (!utf8_valid(s)) return std::nullopt;
  return s;
}

std::string shown_path(std::string_view path) { return utf8_lossy(tilde_path(path, home_dir().value_or(""))); }

}  // namespace kb
