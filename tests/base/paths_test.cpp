/*
 * Checks the path helpers, which work on the text alone: the paths used here need not exist.
 * Optional results are turned into plain strings first, so that tables can hold the expected
 * values as literals.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kb {
namespace {

// Stands for "no value", which must stay distinct from an empty one: the parent of "a" is "", that
// of "/" is absent.
constexpr const char* kNone = "<none>";

std::string show(std::optional<std::string_view> v) { return v ? std::string(*v) : kNone; }

struct PathRow {
  const char* path;
  const char* last;
  const char* parent;
};

// Trailing slashes and a final "." are skipped, but ".." is not resolved: "/a/.." has no last
// component, and its parent is "/a".
TEST(Paths, LastComponentAndParent) {
  // clang-format off
  const PathRow rows[] = {
      {"", kNone, kNone},
      {"/", kNone, kNone},
      {".", kNone, kNone},
      {"//", kNone, kNone},
      {"/a", "a", "/"},
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a//b//", "b", "/a"},
      {"/a/b/.", "b", "/a"},
      {"/a/./b", "b", "/a/."},
      {"/a/..", kNone, "/a"},
      {"a", "a", ""},
      {"a/b", "b", "a"},
      {"./a", "a", "."},
      {"/Users/me/Documents", "Documents", "/Users/me"},
  };
  // clang-format on
  for (const auto& r : rows) {
    EXPECT_EQ(show(last_component(r.path)), r.last) << r.path;
    EXPECT_EQ(show(parent_path(r.path)), r.parent) << r.path;
  }
}

// A dot at the end gives an empty extension, no dot gives none, and a leading dot belongs to the
// stem.
TEST(Paths, ExtensionAndStem) {
  // clang-format off
  const struct {
    const char* name;
    const char* ext;
    const char* stem;
  } rows[] = {
      {"report.pdf", "pdf", "report"}, {"archive.tar.gz", "gz", "archive.tar"},
      {"memo.", "", "memo"},           {".profile", kNone, ".profile"},
      {"README", kNone, "README"},     {"Photo.JPG", "JPG", "Photo"},
      {"", kNone, ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    EXPECT_EQ(show(extension(r.name)), r.ext) << r.name;
    EXPECT_EQ(file_stem(r.name), r.stem) << r.name;
  }
}

TEST(Paths, JoinAddsOneSlash) {
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b/c"), "/a/b/c");
  // An empty folder still gets the slash, so the result is absolute.
  EXPECT_EQ(join_path("", "b"), "/b");
}

TEST(Paths, TildeOnlyBelowHome) {
  EXPECT_EQ(tilde_path("/Users/ann/Library/Mail", "/Users/ann"), "~/Library/Mail");
  EXPECT_EQ(tilde_path("/Users/ann/Library/Mail", "/Users/ann/"), "~/Library/Mail");
  EXPECT_EQ(tilde_path("/Users/ann", "/Users/ann"), "~");
  EXPECT_EQ(tilde_path("/Users/anna/Library", "/Users/ann"), "/Users/anna/Library");  // a longer name, not below
  // With "/" as home, nothing is shortened.
  EXPECT_EQ(tilde_path("/Library/Mail", "/"), "/Library/Mail");
}

}  // namespace
}  // namespace kb
