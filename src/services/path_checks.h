// Where one path lies against another, by whole components: the checks that
// protection, removal and the scans share.
//
// Paths are compared as text (nothing is looked up) unless a function says
// it canonicalises; empty and "." components are ignored, so "/a//b/" equals
// "/a/b", and "/a/b2" does not lie inside "/a/b". An absolute and a relative
// path never contain each other.
//
//   if (path_within(canonical_or_same(p), protected_dir)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb {

// True when path is dir or lies inside it. An empty dir contains nothing.
bool path_within(std::string_view path, std::string_view dir);

// The components of path below dir, joined with "/" ("" for dir itself);
// none when path does not lie in dir or holds a ".." below it.
//   relative_within("/h/Library/Caches/x", "/h/Library") -> "Caches/x"
std::optional<std::string> relative_within(std::string_view path, std::string_view dir);

// True when either path is the other or lies inside it: removing one would
// touch the other.
bool paths_overlap(std::string_view a, std::string_view b);

// The order of paths by their components, each compared as bytes: "/a/b"
// sorts before "/a/b/c" and "/a/b c" after "/a/b/c", and "/a//b" equals
// "/a/b". For sorted lists and sets of paths free of repeats.
bool path_less(std::string_view a, std::string_view b);
struct PathLess {
  bool operator()(std::string_view a, std::string_view b) const { return path_less(a, b); }
};

// The canonical form of a path (sys::canonical_path), or the path unchanged
// when that cannot be computed (for instance nothing exists there).
std::string canonical_or_same(const std::string& path);

}  // namespace kb
