// The temporary files of the protection actions and of the photo
// conversion carry their writer's pid; what a killed call left behind is
// swept the next time that kind of file is written, and a file of a
// process that still runs is left alone.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "finders/images/heic.h"
#include "protection/adblock.h"
#include "protection/permissions.h"
#include "protection/report.h"
#include "support/eventually.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

TEST(TempFiles, StaleOnesOfWritersThatAreGoneAreSweptAtTheNextWrite) {
  // clang-format off
  struct Case {
    const char* kind;
    bool on_desktop;                               // else the temporary folder
    std::function<std::string(std::string)> name;  // of the writer's pid
    bool folder;
    std::function<void(const TempHome&)> write;
  } cases[] = {
      {"security report", true,
       [](std::string pid) { return ".Keelbrix-Security-Report-1699999999.html.tmp-" + pid + "-0"; }, false,
       [](const TempHome&) { ASSERT_TRUE(save_security_report_at("r", 1700000000)); }},
      {"privacy database copy", false, [](std::string pid) { return "kbx_tcc_" + pid + "_Ab12Cd"; }, true,
       [](const TempHome& home) {
         TccGrants grants;
         read_tcc_db(home.file("TCC.db", "not a database").string(), grants);
       }},
      {"hosts staging", false, [](std::string pid) { return "keelbrix-hosts-" + pid + "-Ab12Cd"; }, false,
       [](const TempHome&) { ASSERT_TRUE(adblock_set(false)); }},
      {"converted image", false,
       [](std::string pid) { return "kbx_img_" + std::string(64, 'a') + "-" + pid + "-Ab12Cd.jpg"; }, false,
       [](const TempHome& home) { EXPECT_FALSE(heic_thumb(home.file("IMG_1.HEIC", "x").string())); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    TempHome home;
    SysRoot root;
    FakeTools tools;
    tools.add("open");
    tools.add("osascript");
    tools.add("sips", "", 1);
    root.file("/etc/hosts", "127.0.0.1 localhost\n");
    const fs::path folder = c.on_desktop ? home.dir("Desktop") : home.tmp();
    const fs::path stale = folder / c.name(std::to_string(dead_pid()));
    const fs::path live = folder / c.name(std::to_string(::getppid()));
    for (const auto& p : {stale, live}) write_file(c.folder ? p / "TCC.db" : p, "left");
    c.write(home);
    // The report is opened by a program that is not waited for: let it end
    // before its fake goes.
    if (c.on_desktop) {
      EXPECT_TRUE(eventually([&] { return tools.calls("open").size() == 1; }));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << c.kind;
    EXPECT_EQ(read_file(c.folder ? live / "TCC.db" : live), "left") << c.kind;
    // The call's own temporary file is gone too.
    std::size_t ours = 0;
    for (const auto& e : fs::directory_iterator(folder))
      ours += e.path().filename().string().find(std::to_string(::getpid())) != std::string::npos;
    EXPECT_EQ(ours, 0u) << c.kind;
  }
}

}  // namespace
}  // namespace kb
