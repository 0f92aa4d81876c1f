// The Windows-edition commands answer fixed values, byte for byte.
#include "system_items/windows_edition.h"

#include <gtest/gtest.h>

#include "support/call.h"

namespace kb {
namespace {

using test::call_text;

// An empty key list and a filled one get the same refusal, so having nothing to clean is no
// shortcut to success.
TEST(WindowsEdition, FixedAnswers) {
  // clang-format off
  struct Case {
    const char* name;
    // JSON text. In the raw string, `HKLM\\x` keeps both backslashes, which JSON reads as one.
    const char* args;
    // After "ok " comes JSON, so a text answer keeps its quotes; after "err " comes the bare
    // message.
    const char* want;
  } cases[] = {
      {"win_maint_status", "{}",
       R"(ok {"supported":false,"update_cache":0,"note":"These maintenance tools run on Windows."})"},
      {"scan_registry_orphans", "{}", "ok []"},
      {"clean_registry_orphans", R"({"keys":[]})", "err This tool runs on Windows."},
      {"clean_registry_orphans", R"({"keys":["HKLM\\x"]})", "err This tool runs on Windows."},
      {"win_component_cleanup", "{}", "err This tool runs on Windows."},
      {"clean_win_updates", "{}", "err This tool runs on Windows."},
      {"uninstall_windows_app", R"({"id":"com.x"})", "err Only available on Windows."},
      {"wipe_free_space", "{}",
       "ok \"On this Mac's APFS SSD, wiping free space isn't supported \xE2\x80\x94 and isn't needed: TRIM plus "
       "FileVault encryption already make deleted files unrecoverable. Turn on FileVault (in Protection) for "
       "full-disk protection.\""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(call_text(c.name, c.args), c.want) << c.name << " " << c.args;
  // Counts bytes: the dash takes three in UTF-8, so 210 characters make 212. The JSON quotes are
  // not included.
  EXPECT_EQ(kWipeFreeSpaceText.size(), 212u);
}

// With the argument missing, the argument error must win over the Windows refusal.
TEST(WindowsEdition, ArgumentIsReadFirst) {
  for (const char* name : {"clean_registry_orphans", "uninstall_windows_app"}) {
    const std::string got = call_text(name, "{}");
    // Searching back from position 0 can match only at the start, making this a prefix check.
    EXPECT_EQ(got.rfind("err invalid args", 0), 0u) << got;
    EXPECT_NE(got.find(name), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace kb
