// Every include edge between the folders of src/ is one that src/README.md's
// layer table allows, and only a folder's commands.cpp includes the command
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// folder -> the folders it may include (itself included), from the table.
std::map<std::string, std::set<std::string>> allowed_edges(const std::string& readme) {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream lines(readme);
  std::string line;
  const std::regex row(R"(^\| ([a-z_]+) \| [^|]* \|\s*([a-z_, ]*?)\s*\|$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[1] == "folder") continue;
    auto& allowed = out[m[1]];
    allowed.insert(m[1]);
    std::istringstream deps(m[2].str());
    std::string dep;
    while (std::getline(deps, dep, ',')) {
      dep.erase(0, dep.find_first_not_of(' '));
      dep.erase(dep.find_last_not_of(' ') + 1);
      if (!dep.empty()) allowed.insert(dep);
    }
  }
  return out;
}

TEST(IncludeMap, EveryEdgeIsInTheLayerTable) {
  const fs::path src = fs::path(KB_SOURCE_DIR) / "src";
  const auto allowed = allowed_edges(read_all(src / "README.md"));
  ASSERT_GE(allowed.size(), 10u) << "the layer table of src/README.md was not read";
  const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/([^"]+)\")");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string folder = e.path().lexically_relative(src).begin()->string();
    ++files;
    auto it = allowed.find(folder);
    ASSERT_NE(it, allowed.end()) << "folder " << folder << " is missing from src/README.md";
    std::istringstream lines(read_all(e.path()));
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = m[1];
      const bool table = target == "commands" && m[2] == "table.h";
      EXPECT_TRUE(it->second.contains(target))
          << e.path().lexically_relative(src).string() << " includes " << target << "/" << m[2];
      // Outside the folders that run the table, only a folder's command rows
      // include it.
      if (table && e.path().filename() != "commands.cpp" && folder != "commands" && folder != "app" &&
          folder != "shell" && folder != "tools") {
        ADD_FAILURE() << e.path().lexically_relative(src).string() << " includes the command table";
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
