// Every include edge between the folders of src/ is one that src/README.md's
// layer table allows, every row of the table names only rows above it, and
// outside the folders that host the command table only a folder's
// commands.cpp includes commands/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The rows of the table in order: folder, the folders it may include.
std::vector<std::pair<std::string, std::vector<std::string>>> layer_rows(const std::string& readme) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::istringstream lines(readme);
  std::string line;
  const std::regex row(R"(^\| ([a-z_]+) \| [^|]* \|\s*([a-z_, ]*?)\s*\|$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[1] == "folder") continue;
    auto& [folder, deps] = out.emplace_back(m[1], std::vector<std::string>{});
    std::istringstream list(m[2].str());
    std::string dep;
    while (std::getline(list, dep, ',')) {
      dep.erase(0, dep.find_first_not_of(' '));
      dep.erase(dep.find_last_not_of(' ') + 1);
      if (!dep.empty()) deps.push_back(dep);
    }
  }
  return out;
}

// folder -> the folders it may include (itself included), from the table.
std::map<std::string, std::set<std::string>> allowed_edges(const std::string& readme) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& [folder, deps] : layer_rows(readme)) {
    auto& allowed = out[folder];
    allowed.insert(folder);
    allowed.insert(deps.begin(), deps.end());
  }
  return out;
}

// The folders that host the command table and answer calls through it
// (the command layer itself, the window layer, the composition root, the
// command-line tool): the only ones whose every file may include commands/.
bool hosts_the_table(const std::string& folder) {
  return folder == "commands" || folder == "shell" || folder == "app" || folder == "tools";
}

TEST(IncludeMap, EveryRowNamesOnlyRowsAboveIt) {
  const auto rows = layer_rows(read_all(fs::path(KB_SOURCE_DIR) / "src" / "README.md"));
  ASSERT_GE(rows.size(), 10u) << "the layer table of src/README.md was not read";
  std::set<std::string> above;
  for (const auto& [folder, deps] : rows) {
    for (const std::string& dep : deps)
      EXPECT_TRUE(above.contains(dep)) << "the row " << folder << " names " << dep << ", which is not above it";
    above.insert(folder);
  }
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
      EXPECT_TRUE(it->second.contains(target))
          << e.path().lexically_relative(src).string() << " includes " << target << "/" << m[2];
      // Outside the folders that host the table, only a folder's command
      // rows include the command layer; its work files know nothing of it.
      if (target == "commands" && e.path().filename() != "commands.cpp" && !hosts_the_table(folder)) {
        ADD_FAILURE() << e.path().lexically_relative(src).string() << " includes commands/" << m[2]
                      << ": only a folder's commands.cpp does";
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
