/*
 * Checks that a security report is saved as an HTML file named after a Unix time, on the Desktop
 * or, if that is no folder, in the home folder, and then handed to the open tool. The tests call
 * save_security_report_at with a fixed time for exact names, and the command by name for its
 * argument and error text.
 */
#include "protection/report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/call.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

TEST(SecurityReport, DesktopThenHome) {
  TempHome home;
  FakeTools tools;
  tools.add("open");
  home.dir("Desktop");
  const fs::path on_desktop = home / "Desktop/Keelbrix-Security-Report-1700000000.html";
  EXPECT_EQ(save_security_report_at("<p>a &amp; b</p>", 1700000000), on_desktop.string());
  EXPECT_EQ(read_file(on_desktop), "<p>a &amp; b</p>");
  // The same second again replaces the file.
  EXPECT_EQ(save_security_report_at("second", 1700000000), on_desktop.string());
  EXPECT_EQ(read_file(on_desktop), "second");
  // The tool may still be starting when the save returns, so its calls are waited for. Two saves
  // so far mean two calls.
  EXPECT_TRUE(eventually([&] { return tools.calls("open").size() == 2; }));
  EXPECT_EQ(tools.calls("open")[0].argv, (std::vector<std::string>{on_desktop.string()}));

  fs::remove_all(home / "Desktop");
  // A plain file named Desktop must not be taken for the folder.
  home.file("Desktop", "a file, not a folder");
  EXPECT_EQ(save_security_report_at("x", 5), (home / "Keelbrix-Security-Report-5.html").string());

  const std::string r = call_text("save_security_report", R"({"html":"<b>r</b>"})");
  // The command uses the current time, so just the start of the path can be compared.
  EXPECT_TRUE(r.starts_with("ok \"" + (home / "Keelbrix-Security-Report-").string())) << r;
  EXPECT_TRUE(call_text("save_security_report", "{}").starts_with("err "));
}

TEST(SecurityReport, Failures) {
  TempHome home;
  FakeTools tools;  // no open at all: the report is still saved
  EXPECT_TRUE(save_security_report_at("x", 1).has_value());
  ScopedEnv env;
  // The home folder is not created when missing, so the write fails with the system's own error.
  env.set("HOME", (home / "missing").string());
  EXPECT_EQ(save_security_report_at("x", 1).error(), "No such file or directory (os error 2)");
  env.unset("HOME");
  EXPECT_EQ(call_text("save_security_report", R"({"html":"x"})"), "err environment variable not found");
}

}  // namespace
}  // namespace kb
