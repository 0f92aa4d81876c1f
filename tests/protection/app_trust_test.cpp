/*
 * Checks the audit that lists installed apps whose signature names no developer. Small bundles are
 * laid out in a sandboxed /Applications and in the home folder's Applications, and a fake codesign
 * answers for each path on stderr, where the real tool writes its details. app_trust joins both
 * folders, leaves out bundles with excluded identifiers, and returns rows of name, path and
 * reason. Whatever cannot be examined gets a row saying so, or fails the audit when nothing else
 * is there to report.
 */
#include "protection/app_trust.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

fs::path app(const fs::path& folder, std::string_view name, std::string_view id) {
  const fs::path p = folder / name;
  // The identifier is the one key written, as it is what decides whether a bundle is excluded.
  write_file(p / "Contents/Info.plist",
             "<plist><dict><key>CFBundleIdentifier</key><string>" + std::string(id) + "</string></dict></plist>");
  return p;
}

TEST(AppTrust, ExcludedIdentifiers) {
  // clang-format off
  struct Case {
    // Matching ignores case and works on whole dotted parts: com.apple.Notes is excluded but
    // com.applesauce.x is not. An empty identifier is not excluded, so an app without one still
    // gets examined.
    const char* id;
    bool excluded;
  } cases[] = {
      {"com.apple.Notes", true},        {"COM.APPLE.Notes", true},
      {"com.applesauce.x", false},      {"com.google.Chrome.app.abcdef", true},
      {"com.apple.Safari.WebApp.1", true}, {"com.microsoft.edge.app.x", true},
      {"com.brave.app.x", true},        {"org.example.chrome.application", false},
      {"", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(excluded_bundle_id(c.id), c.excluded) << c.id;
}

TEST(AppTrust, ReportsAppsWithoutAnAuthority) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  const fs::path A = root.at("/Applications"), H = home / "Applications";
  const fs::path beta = app(A, "Beta.app", "com.beta");
  const fs::path alpha = app(A, "alpha.app", "com.alpha");
  app(A, "Dev.app", "com.dev");
  app(A, "Notes.app", "COM.APPLE.Notes");
  app(A, "Shim.app", "com.google.Chrome.app.abcdef");
  // codesign prints the bundle's path, so this name puts the text authority= into its output. It
  // must not be taken for a signing authority.
  const fs::path named = app(A, "authority=evil.app", "com.evil");
  // Has a plist but no .app ending, so it must not appear in the list.
  app(A, "NoPlist.txt", "x");
  const fs::path beta2 = app(H, "Beta.app", "com.beta.home");
  const fs::path noid = H / "Bare.app";
  fs::create_directories(noid);

  // The path is the third argument, after -dv and --verbose=2. Dev gets authority lines, Beta is
  // signed ad hoc with an identifier that reads authority=x, and the rest are unsigned and exit 1.
  tools.add_script(
      "codesign",
      "case \"$3\" in\n"
      "  *Dev.app) printf 'Executable=%s/Contents/MacOS/dev\\nIdentifier=com.dev\\nFormat=app bundle\\n"
      "Authority=Developer ID Application: Dev (ABCDE12345)\\nAuthority=Apple Root CA\\n' \"$3\" >&2; exit 0;;\n"
      "  *Beta.app) printf 'Executable=%s/Contents/MacOS/beta\\nIdentifier=authority=x\\nFormat=app "
      "bundle\\nSignature=adhoc\\n' \"$3\" "
      ">&2; exit 0;;\n"
      "esac\n"
      "printf '%s: code object is not signed at all\\n' \"$3\" >&2; exit 1");

  // Rows are ordered by name without regard to case, so alpha comes before Bare. The two Beta rows
  // tie, and the one in /Applications comes first.
  const std::string notsigned(kReasonNotSigned), nodev(kReasonNoDeveloper);
  // clang-format off
  const std::vector<UnsafeApp> want = {
      {"alpha", alpha.string(), notsigned},
      {"authority=evil", named.string(), notsigned},
      {"Bare", noid.string(), notsigned},
      {"Beta", beta.string(), nodev},
      {"Beta", beta2.string(), nodev},
  };
  // clang-format on
  EXPECT_EQ(app_trust().value(), want);
  for (const auto& c : tools.calls("codesign")) {
    ASSERT_EQ(c.argv.size(), 3u);
    EXPECT_EQ(c.argv[0], "-dv");
    EXPECT_EQ(c.argv[1], "--verbose=2");
  }
  // Eight is the number of .app bundles made above, six in /Applications and two in the home
  // folder, with Notes and Shim among them.
  EXPECT_EQ(tools.calls("codesign").size(), 8u);

  // Without codesign nothing can be told apart: every app not excluded by
  // its identifier is listed as not checked, none as untrusted.
  tools.remove("codesign");
  auto all = app_trust().value();
  // The eight bundles less Notes and Shim. Dev is now listed, since its authority can't be seen
  // without codesign.
  ASSERT_EQ(all.size(), 6u);
  for (const auto& a : all) EXPECT_EQ(a.reason, "Couldn't check \u2014 `codesign` could not be started.") << a.name;
  EXPECT_EQ(all[3].name, "Beta");
  EXPECT_EQ(all[5].name, "Dev");

  // Without a home folder only /Applications is examined.
  ScopedEnv env;
  env.unset("HOME");
  // Beta, alpha, Dev and authority=evil remain; codesign is still missing, so Dev counts here as
  // well.
  EXPECT_EQ(app_trust().value().size(), 4u);
}

// An ad-hoc signature's identifier is the signer's text: line breaks in it
// forge no authority.
TEST(AppTrust, AnIdentifierForgesNoAuthority) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  const fs::path x = app(root.at("/Applications"), "X.app", "com.x");
  // The identifier's own text runs from com.x up to the second Format= line, and the Authority
  // line is inside it. The CodeDirectory and adhoc lines after that describe the real signature.
  tools.add_script("codesign",
                   "printf 'Executable=%s/Contents/MacOS/x\\nIdentifier=com.x\\nFormat=app bundle\\n"
                   "Authority=Developer ID Application: Forged (ABCDE12345)\\nFormat=app bundle with Mach-O thin "
                   "(arm64)\\nCodeDirectory v=20400 size=500 flags=0x2(adhoc) hashes=12+0\\nSignature=adhoc\\n"
                   "TeamIdentifier=not set\\n' \"$3\" >&2");
  EXPECT_EQ(app_trust().value(), (std::vector<UnsafeApp>{{"X", x.string(), std::string(kReasonNoDeveloper)}}));
}

// Having nothing to examine is a success with no rows, unlike a folder that cannot be opened.
TEST(AppTrust, EmptyFoldersGiveAnEmptyList) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  EXPECT_EQ(call_text("app_trust"), "ok []");
}

// A folder that cannot be listed is not a folder without untrusted apps: it
// is named first, and with nothing else to look at the audit fails.
TEST(AppTrust, AShutFolderIsNamed) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  tools.add_script("codesign", "printf '%s: code object is not signed at all\\n' \"$3\" >&2; exit 1");
  // The app has to be written before the folder's rights are taken away.
  app(home / "Applications", "Mine.app", "com.mine");
  fs::permissions(home / "Applications", fs::perms::none);
  if (geteuid() == 0) GTEST_SKIP() << "root reads a shut folder";
  EXPECT_EQ(call_text("app_trust"),
            "err Couldn't read ~/Applications \u2014 Keelbrix isn't allowed to look inside it.");

  // One readable app turns the failure into a list: the shut folder becomes a row ahead of the
  // apps, named with ~ but carrying its full path.
  const fs::path a = app(root.at("/Applications"), "A.app", "com.a");
  const std::string shut = (home / "Applications").string();
  const std::vector<UnsafeApp> want = {
      {"~/Applications", shut,
       "Couldn't check \u2014 ~/Applications can't be read. Keelbrix isn't allowed to look inside it."},
      {"A", a.string(), std::string(kReasonNotSigned)},
  };
  EXPECT_EQ(app_trust().value(), want);
  fs::permissions(home / "Applications", fs::perms::owner_all);

  // A bundle shut to the user is not judged by what codesign says of it.
  const fs::path b = app(root.at("/Applications"), "B.app", "com.b");
  fs::permissions(b, fs::perms::none);
  const auto got = app_trust().value();
  // The rows are A, B and Mine, since the home folder is open again. The fake calls B unsigned
  // like the others, yet its reason must say it could not be checked.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, "B");
  EXPECT_EQ(got[1].reason,
            "Couldn't check \u2014 " + b.string() + " can't be read. Keelbrix isn't allowed to look inside it.");
  fs::permissions(b, fs::perms::owner_all);
}

}  // namespace
}  // namespace kb
