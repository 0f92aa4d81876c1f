/*
 * Takes paths apart and joins them as plain text. The component and parent lookups first cut the
 * tail with trim_tail, so "a/b/./" and "a/b" give the same answers. The returned views point into
 * the caller's text (or at a literal), so that text must outlive them; the joining routines return
 * new strings.
 */
#include "base/paths.h"

namespace kb {
namespace {

// The path without trailing slashes and trailing "." components; a path made
// only of those becomes "/" when it was absolute and "" otherwise.
std::string_view trim_tail(std::string_view path) {
  // Remembered now, because trimming "/" or "/./" leaves nothing that would show the path was
  // absolute.
  const bool absolute = path.starts_with('/');
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") {
      path = {};
      break;
    }
    // Another round is needed after each cut: "/a/./" loses its slash, then "/.", and ends as
    // "/a".
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path.empty() && absolute) return "/";
  return path;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  path = trim_tail(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  path = trim_tail(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  // An empty view, unlike none, says that there is a parent but that it is the current folder.
  if (slash == std::string_view::npos) return std::string_view{};
  std::string_view parent = path.substr(0, slash);
  // Drop the slashes between the parent and the name.
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  // Only slashes stood before the name, as in "//a", so the parent is the root.
  if (parent.empty()) return std::string_view{"/"};
  return parent;
}

std::optional<std::string_view> extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string tilde_path(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
  std::string_view rest = path.substr(home.size());
  // A shared beginning is not enough: with home "/home/u", the path "/home/user2" must stay as it
  // is.
  if (!rest.empty() && rest.front() != '/') return std::string(path);
  return "~" + std::string(rest);
}

}  // namespace kb
