#include "services/path_checks.h"

#include <algorithm>
#include <vector>

#include "base/sys.h"

namespace kb {

namespace {

// The components of a path, empty and "." ones left out; a leading "/" is
// kept as a component of its own so absolute and relative paths differ.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// The same components one at a time, without a list: the removal rules ask
// path_within of every path against every protected folder.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view p) : p_(p), root_(!p.empty() && p.front() == '/') {}
  // The next component; empty at the end.
  std::string_view next() {
    if (root_) {
      root_ = false;
      return "/";
    }
    while (i_ < p_.size()) {
      std::size_t j = p_.find('/', i_);
      if (j == std::string_view::npos) j = p_.size();
      std::string_view c = p_.substr(i_, j - i_);
      i_ = j + 1;
      if (!c.empty() && c != ".") return c;
    }
    return {};
  }

 private:
  std::string_view p_;
  std::size_t i_ = 0;
  bool root_;
};

}  // namespace

bool path_within(std::string_view path, std::string_view dir) {
  ComponentCursor p(path), d(dir);
  std::string_view dc = d.next();
  if (dc.empty()) return false;
  for (; !dc.empty(); dc = d.next())
    if (p.next() != dc) return false;
  return true;
}

std::optional<std::string> relative_within(std::string_view path, std::string_view dir) {
  auto p = components(path);
  auto d = components(dir);
  if (d.empty() || d.size() > p.size() || !std::equal(d.begin(), d.end(), p.begin())) return std::nullopt;
  std::string out;
  for (std::size_t i = d.size(); i < p.size(); ++i) {
    if (p[i] == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

bool path_less(std::string_view a, std::string_view b) {
  auto x = components(a);
  auto y = components(b);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

bool paths_overlap(std::string_view a, std::string_view b) { return path_within(a, b) || path_within(b, a); }

std::string canonical_or_same(const std::string& path) {
  if (path.empty()) return path;
  auto c = sys::canonical_path(path);
  return c ? *c : path;
}

}  // namespace kb
