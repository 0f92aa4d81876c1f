/*
 * Checks the audit of installed browser extensions, first the scoring of a single parsed manifest
 * and then the walk over browser profiles under the home folder. The walk expects an Extensions
 * folder holding one folder per extension id, with version folders inside that carry
 * manifest.json. score_extension turns permissions and id into a risk and its reasons, and
 * browser_extensions gathers such rows and sorts them. Places it cannot read become rows marked
 * Not checked, except that a known-bad id is still reported as high, and the audit fails when all
 * the Extensions folders it finds are shut.
 */
#include "protection/browser_extensions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// Relative to the home folder, so the same text serves for building the files and, after ~/, for
// the paths expected in messages.
constexpr const char* kChrome = "Library/Application Support/Google/Chrome/Default/Extensions";
constexpr const char* kBrave = "Library/Application Support/BraveSoftware/Brave-Browser/Default/Extensions";

TEST(BrowserExtensions, Scoring) {
  using json = nlohmann::json;
  // clang-format off
  struct Case {
    const char* name;
    const char* manifest;
    const char* risk;
    std::vector<std::string> reasons;
  } cases[] = {
      {"tabs and all urls", R"({"name":"A","permissions":["tabs","<all_urls>"]})", "med",
       {"Reads your open tabs and their URLs", "Runs on every website you visit"}},
      {"table order", R"({"name":"A","permissions":["cookies","nativeMessaging"]})", "high",
       {"Communicates with native apps on your Mac", "Reads cookies (incl. login sessions)"}},
      {"storage only", R"({"name":"A","permissions":["storage"]})", "low", {}},
      {"bare star host", R"({"name":"A","host_permissions":["https://*/*"]})", "med",
       {"Runs on every website you visit"}},
      {"one host", R"({"name":"A","host_permissions":["https://*.example.com/*"]})", "low", {}},
      {"exact case", R"({"name":"A","permissions":["Tabs","webrequest"]})", "low", {}},
      {"three arrays, once each",
       R"({"name":"A","permissions":["tabs",3,"proxy"],"optional_permissions":["tabs","*://*/*"],"host_permissions":"<all_urls>"})",
       "high",
       {"Can change proxy settings / reroute traffic", "Reads your open tabs and their URLs",
        "Runs on every website you visit"}},
      {"no permissions", R"({"name":"A"})", "low", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto e = score_extension("Google Chrome", "abc", "/p/abc", json::parse(c.manifest));
    EXPECT_EQ(e.risk, c.risk) << c.name;
    EXPECT_EQ(e.reasons, c.reasons) << c.name;
    // The id abc matches no known-bad entry, so even a high risk earned by permissions leaves the
    // flag unset.
    EXPECT_FALSE(e.flagged) << c.name;
  }
  // A __MSG_ placeholder, an empty name, a number, a missing key and a manifest that is not an
  // object all have to give the same fallback name without throwing.
  for (const char* m : {R"({"name":"__MSG_appName__"})", R"({"name":""})", R"({"name":5})", R"({})", "[1]"})
    EXPECT_EQ(score_extension("Opera", "x", "/x", json::parse(m)).name, "(localized extension)") << m;

  // The tabs permission alone rates med; the matching id lifts the risk to high and puts its
  // reason ahead of the permission's.
  const auto bad = score_extension("Opera", "kbfnbcaeplbcioakkpcpgfkobkghlhen", "/x",
                                   json::parse(R"({"name":"Fine","permissions":["tabs"]})"));
  EXPECT_EQ(bad.risk, "high");
  EXPECT_TRUE(bad.flagged);
  EXPECT_EQ(bad.reasons, (std::vector<std::string>{"Matches a known-malicious extension id",
                                                   "Reads your open tabs and their URLs"}));
}

TEST(BrowserExtensions, ReadsProfilesAndSorts) {
  TempHome home;
  const fs::path chrome = home / kChrome, brave = home / kBrave;
  write_file(chrome / "aaa/1.0/manifest.json", R"({"name":"zeta","permissions":["tabs"]})");
  write_file(chrome / "bbb/2.0/manifest.json", R"({"name":"Alpha","permissions":["tabs"]})");
  write_file(brave / "ccc/1.0/manifest.json", R"({"name":"beta","permissions":["history"]})");
  write_file(brave / "ddd/1.0/manifest.json", R"({"name":"Low","permissions":[]})");
  // Has no permissions, so the high risk expected below can come from the folder's id alone.
  write_file(chrome / "lifbcibllhkdhoafpjfnlhfpfgnpldfl/1/manifest.json", R"({"name":"__MSG_n__"})");
  // The first version folder's manifest cannot be read (a folder in its
  // place); the one readable manifest is used, whatever the listing order.
  make_dir(chrome / "eee/1.0/manifest.json");
  write_file(chrome / "eee/1.1/manifest.json", R"({"name":"Second","permissions":["debugger"]})");
  // Said as not checked: no manifest that parses, one deeper than 64
  // levels, one over 1 MiB. Left out: a file in the Extensions folder, a
  // folder without any manifest.
  write_file(chrome / "fff/1.0/manifest.json", R"({"name":"broken")");
  write_file(chrome / "notes.txt", "x");
  make_dir(chrome / "Temp/1.0");
  // A hundred nested arrays, well past the depth limit, though the JSON is otherwise well formed.
  write_file(chrome / "ggg/1.0/manifest.json",
             R"({"name":"deep","x":)" + std::string(100, '[') + std::string(100, ']') + "}");
  // The padding alone is as long as the cap, so the text around it pushes the file over. It is
  // valid JSON, which leaves size as the one reason to refuse it.
  write_file(chrome / "hhh/1.0/manifest.json", R"({"name":"huge","pad":")" + std::string(kManifestCap, 'x') + "\"}");
  // A link to an extension folder counts.
  write_file(home / "elsewhere/1/manifest.json", R"({"name":"Linked"})");
  fs::create_directory_symlink(home / "elsewhere", brave / "iii");

  const auto list = browser_extensions().value();
  std::vector<std::string> got;
  for (const auto& e : list) got.push_back(e.browser + "/" + e.name + "/" + e.risk);
  // Rows run from high through med and low to Not checked, then by browser, then by name, which is
  // why Brave's beta precedes Chrome's Alpha. An extension without a usable manifest is shown
  // under its folder name.
  EXPECT_EQ(got, (std::vector<std::string>{"Google Chrome/(localized extension)/high", "Google Chrome/Second/high",
                                           "Brave/beta/med", "Google Chrome/Alpha/med", "Google Chrome/zeta/med",
                                           "Brave/Linked/low", "Brave/Low/low", "Google Chrome/fff/Not checked",
                                           "Google Chrome/ggg/Not checked", "Google Chrome/hhh/Not checked"}));
  const std::string shown = "~/" + std::string(kChrome);
  EXPECT_EQ(list[7].reasons, std::vector<std::string>{couldnt_check(
                                 shown + "/fff/1.0/manifest.json could not be read as an extension's manifest.")});
  // The path stays absolute while the message shortens the home folder to ~.
  EXPECT_EQ(list[7].path, (chrome / "fff").string());
  // The wording differs from the fff row: that manifest was read but did not parse, while this one
  // was refused for its size.
  EXPECT_EQ(list[9].reasons,
            std::vector<std::string>{couldnt_check(shown + "/hhh/1.0/manifest.json can't be read. File too large.")});
  EXPECT_TRUE(list[0].flagged);
  EXPECT_EQ(list[0].id, "lifbcibllhkdhoafpjfnlhfpfgnpldfl");
  EXPECT_EQ(list[0].path, (chrome / "lifbcibllhkdhoafpjfnlhfpfgnpldfl").string());
  EXPECT_EQ(list[0].reasons, std::vector<std::string>{"Matches a known-malicious extension id"});

  ScopedEnv env;
  // With no home folder there are no profiles to look in, and that is an empty success, not an
  // error.
  env.unset("HOME");
  EXPECT_EQ(call_text("browser_extensions"), "ok []");
}

// A shut Extensions folder, profile or extension is said, never left out: a
// known-bad extension is flagged all the same. With every folder shut the
// audit fails.
TEST(BrowserExtensions, ShutPlacesAreSaid) {
  if (running_as_root()) GTEST_SKIP() << "root reads every folder";
  TempHome home;
  const fs::path chrome = home / kChrome, brave = home / kBrave;
  write_file(chrome / "aaa/1.0/manifest.json", R"({"name":"zeta","permissions":["tabs"]})");
  write_file(chrome / "kbfnbcaeplbcioakkpcpgfkobkghlhen/1.0/manifest.json", R"({"name":"Fine"})");
  // Rights are removed after the files are written, since nothing could be created inside a shut
  // folder.
  fs::permissions(chrome / "kbfnbcaeplbcioakkpcpgfkobkghlhen", fs::perms::none);
  write_file(brave / "ccc/1.0/manifest.json", R"({"name":"beta","permissions":["history"]})");
  // The folder closed here is the profile above Extensions, yet the row expected below names the
  // Extensions folder that can't be reached through it.
  const fs::path brave_profile = home / "Library/Application Support/BraveSoftware/Brave-Browser/Default";
  fs::permissions(brave_profile, fs::perms::none);

  const auto list = browser_extensions();
  const std::string why = " can't be read. Keelbrix isn't allowed to look inside it.";
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  // The id comes from the folder's name, so the match needs no manifest. The risk stays high
  // instead of Not checked, the id stands in for the name, and the second reason tells why the
  // manifest was not read.
  EXPECT_EQ((*list)[0],
            (BrowserExt{"Google Chrome",
                        "kbfnbcaeplbcioakkpcpgfkobkghlhen",
                        "kbfnbcaeplbcioakkpcpgfkobkghlhen",
                        (chrome / "kbfnbcaeplbcioakkpcpgfkobkghlhen").string(),
                        "high",
                        {"Matches a known-malicious extension id",
                         couldnt_check("~/" + std::string(kChrome) + "/kbfnbcaeplbcioakkpcpgfkobkghlhen" + why)},
                        true}));
  EXPECT_EQ((*list)[1].name, "zeta");
  // A row for a whole folder has its shown path as the name and leaves id and path empty. Not
  // checked sorts last, so it follows the Chrome rows although Brave comes first by name.
  EXPECT_EQ((*list)[2], (BrowserExt{"Brave",
                                    "~/" + std::string(kBrave),
                                    "",
                                    "",
                                    "Not checked",
                                    {couldnt_check("~/" + std::string(kBrave) + why)},
                                    false}));

  // Now neither browser's folder can be opened, so no row is left to return and the call has to
  // fail.
  fs::permissions(chrome, fs::perms::none);
  const std::string text = call_text("browser_extensions");
  // The order matters: the rights of the extension folder can't be changed until the folder that
  // holds it can be entered again.
  fs::permissions(chrome, fs::perms::owner_all);
  fs::permissions(chrome / "kbfnbcaeplbcioakkpcpgfkobkghlhen", fs::perms::owner_all);
  fs::permissions(brave_profile, fs::perms::owner_all);
  // Both folders are joined in one message, which ends in them where a single folder would have
  // it.
  EXPECT_EQ(text, "err Couldn't read ~/" + std::string(kChrome) + " and ~/" + std::string(kBrave) +
                      " \u2014 Keelbrix isn't allowed to look inside them.");
}

}  // namespace
}  // namespace kb
