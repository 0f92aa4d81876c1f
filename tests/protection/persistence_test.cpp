#include "protection/persistence.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "services/process.h"
#include "support/call.h"
#include "support/fixtures.h"

namespace kb {
namespace {

using namespace kb::test;
namespace fs = std::filesystem;

constexpr const char* kMiss = "Could not extract value, error: No value at that key path or invalid key path";

// A plutil fake answering "-extract <key> raw -o - <path>" from a table of
// "key|path" -> value (exit 0); anything else gets the miss text on
// standard error and exit 1.
void fake_plutil(FakeTools& tools, const std::map<std::string, std::string>& values) {
  std::string body = "case \"$2|$6\" in\n";
  for (const auto& [k, v] : values) body += "  " + sh_quote(k) + ") printf '%s\\n' " + sh_quote(v) + "; exit 0;;\n";
  body += "esac\nprintf '%s: %s\\n' " + sh_quote(kMiss) + " \"$2\" >&2\nexit 1";
  tools.add_script("plutil", body);
}

// A codesign fake answering "-dv --verbose=2 <target>" by target: Developer
// ID lines, ad-hoc lines or a refusal; unsigned otherwise.
void fake_codesign(FakeTools& tools, const std::map<std::string, std::string>& kinds) {
  std::string body = "case \"$3\" in\n";
  for (const auto& [target, kind] : kinds) {
    body += "  " + sh_quote(target) + ") ";
    if (kind == "devid")
      body +=
          "printf 'Executable=%s\\nIdentifier=x\\nFormat=Mach-O thin (arm64)\\nAuthority=Developer ID Application: X "
          "(ABCDE12345)\\n' \"$3\" >&2";
    else if (kind == "adhoc")
      body +=
          "printf 'Executable=%s\\nIdentifier=authority=apple\\nFormat=Mach-O thin (arm64)\\nSignature=adhoc\\n' "
          "\"$3\" >&2";
    else if (kind == "denied")
      body += "printf '%s: Permission denied\\n' \"$3\" >&2";
    body += "; exit 0;;\n";
  }
  body += "esac\nprintf '%s: code object is not signed at all\\n' \"$3\" >&2\nexit 1";
  tools.add_script("codesign", body);
}

// Moves the working folder for one test.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(Persistence, SuspiciousLocations) {
  // clang-format off
  struct Case {
    const char* program;
    bool suspicious;
  } cases[] = {
      {"/Users/Shared/agent", true},          {"/users/shared/agent", true},
      {"/private/var/folders/ab/T/x", true},  {"/tmp/error/agent", true},
      {"/private/tmp/x", true},               {"/opt/.hidden/agent", true},
      {"/opt/app/.x", true},                  {"/opt/../agent", true},
      {"/opt/./agent", false},                {"/usr/local/bin/agent", false},
      {"/opt/a.b/agent", false},              {"relative/tmpx/y", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(suspicious_location(c.program), c.suspicious) << c.program;
}

TEST(Persistence, SignatureTargetIsTheEnclosingBundle) {
  EXPECT_EQ(signature_target("/Applications/Agent.app/Contents/MacOS/agent"), "/Applications/Agent.app");
  EXPECT_EQ(signature_target("/a/B.app/C.app/x"), "/a/B.app");
  EXPECT_EQ(signature_target("/opt/Agent.app"), "/opt/Agent.app");
  EXPECT_EQ(signature_target("/opt/Agent.APP/x"), "/opt/Agent.APP/x");
}

TEST(Persistence, PlistProgramFollowsTheExitStatus) {
  FakeTools tools;
  fake_plutil(tools, {{"Program|/p/a.plist", "  /tmp/error/agent  "}, {"Program|/p/blank.plist", "   "}});
  EXPECT_EQ(plist_program("/p/a.plist", "Program"), "/tmp/error/agent");
  EXPECT_EQ(plist_program("/p/blank.plist", "Program"), std::nullopt);
  EXPECT_EQ(plist_program("/p/other.plist", "Program"), std::nullopt);
  ASSERT_EQ(tools.calls("plutil").size(), 3u);
  EXPECT_EQ(tools.calls("plutil")[0].argv,
            (std::vector<std::string>{"-extract", "Program", "raw", "-o", "-", "/p/a.plist"}));
  tools.add("plutil", "/opt/agent\n", 0, "error: but exit 0\n");  // stderr is not the value
  EXPECT_EQ(plist_program("/p/a.plist", "Program"), "/opt/agent");
  // No answer is no value: why comes instead.
  tools.remove("plutil");
  EXPECT_EQ(plist_program("/p/a.plist", "Program"), std::unexpected(std::string("`plutil` could not be started.")));
  // Junk with exit status 0: nothing, binary bytes, a value cut short, text
  // that is no path, several lines that name nothing.
  for (const char* garbage :
       {"", "\x01 not a path\n", "/opt/\xff\n", "/opt/age", "garbage {[< no such format\n", "/opt/a\n/opt/b\t c\n"}) {
    tools.add("plutil", garbage);
    EXPECT_EQ(plist_program("/p/a.plist", "Program"), std::unexpected(std::string(kPlutilUnreadable))) << garbage;
  }
  // A bare name is a program found on PATH; a path may hold spaces and tabs.
  tools.add("plutil", "python3\n");
  EXPECT_EQ(plist_program("/p/a.plist", "ProgramArguments.0"), "python3");
  tools.add("plutil", "/opt/My Agent/b\t c\n");
  EXPECT_EQ(plist_program("/p/a.plist", "Program"), "/opt/My Agent/b\t c");
  // A failure other than plutil's "no value" leaves the program unknown.
  tools.add("plutil", "", 1, "/p/a.plist: Permission denied\n");
  EXPECT_EQ(plist_program("/p/a.plist", "Program"),
            std::unexpected(std::string("`plutil` failed: /p/a.plist: Permission denied")));
}

// A program whose path holds a line break is reported as plutil printed it
// and judged by its place; codesign's report of it could be forged by the
// path, so its signature reads "Not checked". Such a value naming nothing
// that is there is more than one line of text: not a program.
TEST(Persistence, AProgramPathWithALineBreakKeepsItsFlag) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  TempDir progs("progs");
  WorkingFolder cwd(progs.path());
  const std::string program = "bin/.x\n\u2026/updater";
  write_file(progs.path() / program, "bin");
  const std::string plist = home.file("Library/LaunchAgents/com.example.updater.plist", "<plist/>").string();
  home.file("Library/LaunchAgents/gone.plist", "<plist/>");
  fake_plutil(tools, {{"Program|" + plist, program},
                      {"Program|" + (home / "Library/LaunchAgents/gone.plist").string(), "/tmp/.y\n/agent"}});
  fake_codesign(tools, {{program, "devid"}});

  const auto items = persistence_audit().value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "com.example.updater");
  EXPECT_EQ(items[0].program, program);
  EXPECT_TRUE(items[0].suspicious);
  EXPECT_EQ(items[0].signing, kNotChecked);
  EXPECT_EQ(items[1].name, "gone");
  EXPECT_EQ(items[1].program, "");
  EXPECT_FALSE(items[1].suspicious);
  EXPECT_EQ(items[1].signing, kNotChecked);
  EXPECT_TRUE(tools.calls("codesign").empty());
}

TEST(Persistence, AuditFindsProgramsAndRanksThem) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  // Programs named relative to the working folder, which is a fixture: the
  // fixture's absolute path lies below the temporary folder, and every
  // program there would be suspicious.
  TempDir progs("progs");
  WorkingFolder cwd(progs.path());
  const std::string P = "bin";
  for (const char* p :
       {"sig/.hidden/agent", "unsigned-z", "unsigned-a", "adhoc", "devid", "Agent.app/Contents/MacOS/agent", "denied"})
    write_file(progs.path() / P / p, "bin");

  const std::string U = (home / "Library/LaunchAgents").string();
  const std::string G = root.at("/Library/LaunchAgents").string();
  const std::string D = root.at("/Library/LaunchDaemons").string();
  for (const char* n : {"Sig", "zeta", "Alpha", "tmperror", "unk", "b-ok", "a-none", "c-restricted", "bundle-prog",
                        "com.apple.skip", "Com.Apple.kept"})
    home.file(std::string("Library/LaunchAgents/") + n + ".plist", "<plist/>");
  home.file("Library/LaunchAgents/agent.PLIST", "<plist/>");
  root.file("/Library/LaunchAgents/g-app.plist", "<plist/>");
  root.file("/Library/LaunchDaemons/d-args.plist", "<plist/>");

  fake_plutil(tools, {
                         {"Program|" + U + "/Sig.plist", P + "/sig/.hidden/agent"},
                         {"ProgramArguments.0|" + U + "/Sig.plist", "/ignored"},
                         {"ProgramArguments.0|" + U + "/zeta.plist", P + "/unsigned-z"},
                         {"Program|" + U + "/Alpha.plist", P + "/unsigned-a"},
                         {"Program|" + U + "/tmperror.plist", "/tmp/error/agent"},
                         {"Program|" + U + "/unk.plist", P + "/adhoc"},
                         {"Program|" + U + "/b-ok.plist", P + "/devid"},
                         {"Program|" + U + "/c-restricted.plist", P + "/denied"},
                         {"BundleProgram|" + U + "/bundle-prog.plist", "Contents/MacOS/x"},
                         {"ProgramArguments.0|" + U + "/bundle-prog.plist", P + "/devid"},
                         {"Program|" + G + "/g-app.plist", P + "/Agent.app/Contents/MacOS/agent"},
                         {"ProgramArguments.0|" + D + "/d-args.plist", P + "/devid"},
                     });
  fake_codesign(tools, {{P + "/sig/.hidden/agent", "devid"},
                        {P + "/adhoc", "adhoc"},
                        {P + "/devid", "devid"},
                        {P + "/denied", "denied"},
                        {P + "/Agent.app", "devid"}});

  const auto items = persistence_audit().value();
  struct Want {
    const char* name;
    const char* location;
    const char* signing;
    std::string program;
    bool suspicious;
  };
  // clang-format off
  const std::vector<Want> want = {
      {"Sig", "User LaunchAgent", "ok", P + "/sig/.hidden/agent", true},
      {"tmperror", "User LaunchAgent", "missing", "/tmp/error/agent", true},
      {"Alpha", "User LaunchAgent", "unsigned", P + "/unsigned-a", false},
      {"zeta", "User LaunchAgent", "unsigned", P + "/unsigned-z", false},
      {"bundle-prog", "User LaunchAgent", "missing", "Contents/MacOS/x", false},
      {"unk", "User LaunchAgent", "unknown", P + "/adhoc", false},
      {"a-none", "User LaunchAgent", "none", "", false},
      {"b-ok", "User LaunchAgent", "ok", P + "/devid", false},
      {"c-restricted", "User LaunchAgent", "restricted", P + "/denied", false},
      {"Com.Apple.kept", "User LaunchAgent", "none", "", false},
      {"d-args", "Global LaunchDaemon", "ok", P + "/devid", false},
      {"g-app", "Global LaunchAgent", "ok", P + "/Agent.app/Contents/MacOS/agent", false},
  };
  // clang-format on
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].name, want[i].name) << i;
    EXPECT_EQ(items[i].location, want[i].location) << items[i].name;
    EXPECT_EQ(items[i].signing, want[i].signing) << items[i].name;
    EXPECT_EQ(items[i].program, want[i].program) << items[i].name;
    EXPECT_EQ(items[i].suspicious, want[i].suspicious) << items[i].name;
  }
  EXPECT_EQ(items[0].path, U + "/Sig.plist");

  // Keys are tried in order and stop at the first value; the bundle is what
  // codesign examines; programs that do not exist are never examined.
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& c : tools.calls("plutil")) keys[c.argv[5]].push_back(c.argv[1]);
  EXPECT_EQ(keys[U + "/Sig.plist"], (std::vector<std::string>{"Program"}));
  EXPECT_EQ(keys[U + "/zeta.plist"], (std::vector<std::string>{"Program", "BundleProgram", "ProgramArguments.0"}));
  EXPECT_EQ(keys[U + "/bundle-prog.plist"], (std::vector<std::string>{"Program", "BundleProgram"}));
  EXPECT_FALSE(keys.contains(U + "/com.apple.skip.plist"));
  EXPECT_FALSE(keys.contains(U + "/agent.PLIST"));
  std::vector<std::string> targets;
  for (const auto& c : tools.calls("codesign")) {
    EXPECT_EQ(c.argv.size(), 3u);
    EXPECT_EQ(c.argv[0], "-dv");
    EXPECT_EQ(c.argv[1], "--verbose=2");
    targets.push_back(c.argv[2]);
  }
  EXPECT_NE(std::find(targets.begin(), targets.end(), P + "/Agent.app"), targets.end());
  EXPECT_EQ(std::find(targets.begin(), targets.end(), "/tmp/error/agent"), targets.end());
  EXPECT_EQ(targets.size(), 8u);
}

// A launch folder that cannot be listed is never read as holding no agent:
// it is an item of its own, first; with nothing else listed the audit fails.
TEST(Persistence, AShutFolderIsNamed) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fake_plutil(tools, {});
  home.file("Library/LaunchAgents/com.example.a.plist", "<plist/>");
  fs::permissions(home / "Library/LaunchAgents", fs::perms::none);
  if (geteuid() == 0) GTEST_SKIP() << "root reads a shut folder";
  EXPECT_EQ(call_text("persistence_audit"),
            "err Couldn't read ~/Library/LaunchAgents \u2014 Keelbrix isn't allowed to look inside it.");

  root.file("/Library/LaunchDaemons/d.plist", "<plist/>");
  const auto items = persistence_audit().value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "~/Library/LaunchAgents");
  EXPECT_EQ(items[0].path, (home / "Library/LaunchAgents").string());
  EXPECT_EQ(items[0].location, "User LaunchAgent");
  EXPECT_EQ(items[0].signing, kNotChecked);
  EXPECT_EQ(items[0].program,
            "Couldn't check \u2014 ~/Library/LaunchAgents can't be read. Keelbrix isn't allowed to look inside it.");
  EXPECT_EQ(items[1].name, "d");
  EXPECT_EQ(items[1].signing, "none");
  fs::permissions(home / "Library/LaunchAgents", fs::perms::owner_all);

  // A program in a folder shut to the user is not a missing one.
  const fs::path program = home.file("Private/bin/agent", "bin");
  fs::permissions(home / "Private", fs::perms::none);
  fake_plutil(tools, {{"Program|" + root.at("/Library/LaunchDaemons/d.plist").string(), program.string()}});
  const auto shut = persistence_audit().value();
  ASSERT_EQ(shut.size(), 2u);  // "d" first: its program lies below the temporary folder
  EXPECT_EQ(shut[0].name, "d");
  EXPECT_EQ(shut[0].signing, kNotChecked);
  EXPECT_EQ(shut[0].program, program.string());
  fs::permissions(home / "Private", fs::perms::owner_all);
}

// No plutil: no program could be read, so nothing is judged.
TEST(Persistence, NoToolsNoHome) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  home.file("Library/LaunchAgents/user.plist", "<plist/>");
  root.file("/Library/LaunchDaemons/d.plist", "<plist/>");
  ScopedEnv env;
  env.unset("HOME");
  const std::string text = call_text("persistence_audit");
  EXPECT_EQ(text, "ok [{\"name\":\"d\",\"path\":\"" + root.at("/Library/LaunchDaemons/d.plist").string() +
                      "\",\"location\":\"Global LaunchDaemon\",\"signing\":\"Not "
                      "checked\",\"program\":\"\",\"suspicious\":false}]");
}

}  // namespace
}  // namespace kb
