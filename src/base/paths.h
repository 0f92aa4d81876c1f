// Path text routines, on the text alone (nothing is looked up on disk):
// the last component, the parent, the extension and the stem.
//
// Rules:
//   - Components are split on "/"; empty components and "." count for
//     nothing, so "a//b/./" names "b".
//   - last_component: none for "", "/", "." and a path ending in "..".
//   - parent_path: the path without its last component and without the
//     slashes before it, kept as written otherwise ("/a/./b" -> "/a/.");
//     "/" for a component right below the root; "" for a relative path of
//     one component; none for "", "/" and ".".
//   - extension: the text after the last dot of the name, compared exactly
//     (no case folding); a name without a dot, or whose only dot is its
//     first character, has none ("memo." -> "", ".profile" -> none).
//
//   auto name = last_component(path).value_or("");
//   if (extension(name) == "plist") ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb {

std::optional<std::string_view> last_component(std::string_view path);

std::optional<std::string_view> parent_path(std::string_view path);

// The extension of a file name (not a path: the name's own last dot).
std::optional<std::string_view> extension(std::string_view name);

// The name without its extension; the whole name when it has none.
std::string_view file_stem(std::string_view name);

// dir + "/" + name, without doubling a slash that dir already ends with.
std::string join_path(std::string_view dir, std::string_view name);

// The path as the page names a place: "~" for home itself, "~/" and the rest
// for a path below it (home given without a trailing slash), the path as it
// is otherwise.
std::string tilde_path(std::string_view path, std::string_view home);

}  // namespace kb
