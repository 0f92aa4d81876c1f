/*
 * Checks the listing of browser traces, grouped by browser and by kind of data, against small
 * made-up profiles in a temporary home. A folder counts as a profile only when its marker file is
 * there: Preferences for the Chromium browsers, places.sqlite for Firefox. Safari has fixed places
 * instead. Database files bring along their side files, such as -wal or -journal, and groups with
 * nothing to show are left out. Places that can't be opened still appear in their groups, as
 * entries that add nothing to the totals.
 */
#include "cleaning/privacy_traces.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_writer.h"
#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

// Relative to the home folder, so it serves both for making files and for building the expected
// paths.
const char* kChrome = "Library/Application Support/Google/Chrome";

// The names of a folder in the order the file system lists them.
std::vector<std::string> listing(const fs::path& dir) {
  // A directory_iterator promises no particular order, so the order is kept as it comes and not
  // sorted. Expectations built from it then match on any file system.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

std::vector<std::string> paths_of(const Category& c) {
  std::vector<std::string> out;
  for (const auto& f : c.files) out.push_back(f.path);
  return out;
}

TEST(PrivacyTraces, ChromiumProfilesInListingOrderWithCompanions) {
  TempHome home;
  const fs::path chrome = home / kChrome;
  for (const char* p : {"A", "B"}) {
    home.file(std::string(kChrome) + "/" + p + "/Preferences", "{}");
    home.file(std::string(kChrome) + "/" + p + "/History", "hhhh");
    home.file(std::string(kChrome) + "/" + p + "/History-journal", "j");
  }
  home.file(std::string(kChrome) + "/A/Network/Cookies", "cc");
  home.file(std::string(kChrome) + "/A/Network/Cookies-wal", "w");
  home.file(std::string(kChrome) + "/A/Web Data-wal", "orphan");  // no base file: not listed
  home.file(std::string(kChrome) + "/NoPrefs/History", "not a profile");
  home.dir(std::string(kChrome) + "/A/Cookies");  // a folder, not a file

  auto r = privacy_traces_impl();
  ASSERT_TRUE(r);
  // Only history and cookies remain. The form data group would hold just the side file without its
  // base, so it is not listed at all.
  ASSERT_EQ(r->categories.size(), 2u);
  const Category& hist = r->categories[0];
  EXPECT_EQ(hist.key, "chrome-history");
  EXPECT_EQ(hist.label, "Chrome — History & downloads");
  std::vector<std::string> want;
  // The expected order is taken from the folder itself, since A may come before or after B. Within
  // a profile the base file comes first and its side file follows.
  for (const auto& n : listing(chrome)) {
    if (n == "NoPrefs") continue;
    want.push_back((chrome / n / "History").string());
    want.push_back((chrome / n / "History-journal").string());
  }
  EXPECT_EQ(paths_of(hist), want);
  EXPECT_EQ(hist.count, 4u);
  // Each of the two profiles has 4 bytes of History and 1 byte of journal, so 2 × 5 = 10 bytes in
  // 4 files.
  EXPECT_EQ(hist.size, 10u);
  EXPECT_EQ(hist.files[1].name, "History-journal");

  const Category& cookies = r->categories[1];
  EXPECT_EQ(cookies.key, "chrome-cookies");
  EXPECT_EQ(cookies.label, "Chrome — Cookies & sign-ins");
  // The folder A/Cookies has the name of a cookie database but must not be taken for one; only the
  // regular file under Network and its side file count.
  EXPECT_EQ(paths_of(cookies), (std::vector<std::string>{(chrome / "A/Network/Cookies").string(),
                                                         (chrome / "A/Network/Cookies-wal").string()}));
  // History gives 10 bytes in 4 files and cookies 2 + 1 bytes in 2 files, which makes 13 bytes in
  // 6 files.
  EXPECT_EQ(r->total_size, 13u);
  EXPECT_EQ(r->file_count, 6u);
}

TEST(PrivacyTraces, FirefoxNeedsPlacesAndSafariUsesFixedFiles) {
  TempHome home;
  const std::string ff = "Library/Application Support/Firefox/Profiles/";
  home.file(ff + "x.default/places.sqlite", "p");
  home.file(ff + "x.default/formhistory.sqlite", "fff");
  home.file(ff + "x.default/formhistory.sqlite-shm", "s");
  home.file(ff + "y.other/cookies.sqlite", "no places.sqlite: ignored");
  home.file("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies", "bc");

  const std::string h = home.path().string();
  // 3 + 1 bytes of form data and 2 bytes of Safari cookies make 6 bytes in 3 files. No group is
  // expected for places.sqlite: here it marks the profile but is not offered for removal.
  ScanResult want{h, 6, 3, 0, {}, {}};
  want.categories.push_back({"firefox-formdata",
                             "Firefox — Autofill & form data",
                             4,
                             2,
                             {{h + "/" + ff + "x.default/formhistory.sqlite", "formhistory.sqlite", 3},
                              {h + "/" + ff + "x.default/formhistory.sqlite-shm", "formhistory.sqlite-shm", 1}}});
  want.categories.push_back({"safari-cookies",
                             "Safari — Cookies & sign-ins",
                             2,
                             1,
                             {{h + "/Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
                               "Cookies.binarycookies", 2}}});
  // Comparing the whole JSON text checks every field and the order of groups and files in one go.
  EXPECT_EQ(call_text("privacy_traces"), "ok " + to_json(want));
}

TEST(PrivacyTraces, CategoryOrderAcrossBrowsers) {
  TempHome home;
  home.file("Library/Safari/History.db", "x");
  home.file("Library/Application Support/BraveSoftware/Brave-Browser/Default/Preferences", "{}");
  home.file("Library/Application Support/BraveSoftware/Brave-Browser/Default/Web Data", "x");
  home.file("Library/Application Support/Microsoft Edge/Default/Preferences", "{}");
  home.file("Library/Application Support/Microsoft Edge/Default/Cookies", "x");
  home.file(std::string(kChrome) + "/Default/Preferences", "{}");
  home.file(std::string(kChrome) + "/Default/Web Data", "x");
  auto r = privacy_traces_impl();
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (const auto& c : r->categories) keys.push_back(c.key);
  // The files were made in another order, Safari first. The groups still follow a fixed order of
  // browsers: Chrome, Edge, Brave, Safari.
  EXPECT_EQ(keys, (std::vector<std::string>{"chrome-formdata", "edge-cookies", "brave-formdata", "safari-history"}));
  EXPECT_EQ(r->categories[1].label, "Edge — Cookies & sign-ins");
  EXPECT_EQ(r->categories[2].label, "Brave — Autofill & form data");
}

// A place that is there but shut (no Full Disk Access) is named in each
// group it would have filled, never left out as if it held nothing; what
// could be read is listed and counted as before.
TEST(PrivacyTraces, ShutFoldersAreNamedInTheirGroups) {
  if (running_as_root()) GTEST_SKIP() << "root reads shut folders";
  TempHome home;
  const std::string h = home.path().string();
  home.file(std::string(kChrome) + "/Default/Preferences", "{}");
  home.file(std::string(kChrome) + "/Default/History", "hh");
  home.file(std::string(kChrome) + "/Profile 2/Preferences", "{}");
  home.file("Library/Safari/History.db", "x");
  home.file("Library/Cookies/Cookies.binarycookies", "ccc");
  home.dir("Library/Application Support/Firefox/Profiles");
  // Without any permission the scan can't tell whether this folder holds Preferences, so it can't
  // rule it out as a profile and has to report it.
  fs::permissions(home / kChrome / "Profile 2", fs::perms::none);
  fs::permissions(home / "Library/Safari", fs::perms::none);
  fs::permissions(home / "Library/Application Support/Firefox/Profiles", fs::perms::none);

  auto r = privacy_traces_impl();
  ASSERT_TRUE(r);
  const std::string why = " can't be read. Keelbrix isn't allowed to look inside it.";
  // The path is given in full, while the text shown as the name shortens the home folder to ~. The
  // size is 0 because nothing inside could be measured.
  const FileEntry profile2{h + "/" + kChrome + "/Profile 2",
                           std::string(kCouldntCheck) + "~/" + kChrome + "/Profile 2" + why, 0};
  const FileEntry firefox{h + "/Library/Application Support/Firefox/Profiles",
                          std::string(kCouldntCheck) + "~/Library/Application Support/Firefox/Profiles" + why, 0};
  // Profile 2 could have held any of the three kinds of Chrome data, so it is named in all three
  // groups, and the Firefox folder in both of its groups. In chrome-history the count stays 1
  // beside two entries, because a place that couldn't be checked is not a file. Safari's cookies
  // lie outside the shut Library/Safari, so that group is read as usual.
  std::vector<Category> want = {
      {"chrome-history",
       "Chrome — History & downloads",
       2,
       1,
       {{h + "/" + kChrome + "/Default/History", "History", 2}, profile2}},
      {"chrome-cookies", "Chrome — Cookies & sign-ins", 0, 0, {profile2}},
      {"chrome-formdata", "Chrome — Autofill & form data", 0, 0, {profile2}},
      {"firefox-cookies", "Firefox — Cookies & sign-ins", 0, 0, {firefox}},
      {"firefox-formdata", "Firefox — Autofill & form data", 0, 0, {firefox}},
      {"safari-history",
       "Safari — History",
       0,
       0,
       {{h + "/Library/Safari", std::string(kCouldntCheck) + "~/Library/Safari" + why, 0}}},
      {"safari-cookies",
       "Safari — Cookies & sign-ins",
       3,
       1,
       {{h + "/Library/Cookies/Cookies.binarycookies", "Cookies.binarycookies", 3}}},
  };
  EXPECT_EQ(to_json(r->categories), to_json(want));
  // Only what could be read: 2 bytes of Chrome history and 3 bytes of Safari cookies. The
  // History.db inside the shut Safari folder is missing from both totals.
  EXPECT_EQ(r->total_size, 5u);
  EXPECT_EQ(r->file_count, 2u);
}

TEST(PrivacyTraces, NoDataAndNoHome) {
  {
    // The block ends the temporary home before HOME is unset, which keeps the two cases apart: a
    // home with no browser data is an empty result, no home at all is an error.
    TempHome home;
    EXPECT_EQ(call_text("privacy_traces"),
              "ok {\"root\":\"" + home.path().string() +
                  "\",\"total_size\":0,\"file_count\":0,\"dir_count\":0,\"by_type\":[],\"categories\":[]}");
  }
  ScopedEnv env;
  env.unset("HOME");
  EXPECT_EQ(call_text("privacy_traces"), "err Home folder not found.");
}

}  // namespace
}  // namespace kb
