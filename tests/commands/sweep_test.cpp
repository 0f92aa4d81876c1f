// Every command of the command table, run on a Mac that answers with junk.
//
// Each command runs first on a healthy fixture (support/mac_fakes.h: a home
// and a system root with something in every place, and a fake of each tool
// printing its real format with something to report), three times. The runs
// record which tools the command ran (each fake logs its calls, the real
// POSIX tools too) and which places inside the home and the system root it
// opened (the system-call layer's open observer, and the paths given to the
// real tools with the folders they are in). Then the command runs again, on
// a fresh fixture each time, once for each tool it ran with each of the five
// shapes of junk (exit status 0: empty, text not in its format, binary bytes
// with NULs, its real answer cut mid-line, its real answer with the digits
// as words), and, when not root, once for each place it opened, shut
// (chmod 000). The commands, tools and places come from the table and the
// runs alone: a new command, tool or place is swept without anyone listing
// it. The one exemption is the empty answer of a tool on kEmptyMeansNone.
//
// The judge. A perturbed answer (with the progress slot, which names what a
// scan skipped) passes when
//   - it is an error, or
//   - it says more is unchecked than the healthy answer did (more "Not
//     checked", "Couldn't check — …" or a skipped note, or a higher count
//     of what could not be read: a folder-size map's unread_folders, the
//     progress slot's skipped; and neither way less), or
//   - it is the healthy answer, leaving out only the fields that differ
//     among the healthy runs (times, the disk's free space) and fields that
//     now read null or their record's own "not known" (an icon that could
//     not be made, an origin not known, "Usage unknown");
// and it fails when it holds the junk's mark, whatever else it says. In a
// checklist (a list of items with a status) each item stands alone: an item
// that is not a healthy one must itself read unchecked.
//
// Why that is enough: every fake answers with something to report and every
// place holds something that shows in the answer (an unsigned app in each
// Applications folder, an agent in each launch folder, a file in each
// personal folder), so the healthy answer is never the clean, empty or zero
// one. An answer built from junk or over a shut place therefore either
// differs from the healthy one, or the junk never reached it (the tool's
// output or the place did not count). A different answer that says nothing
// more is unchecked is a verdict, a list, a count or a score made from what
// the command could not read: the failure this test is for. An error is
// allowed whatever it says; an answer that names one more thing unchecked is
// allowed even when the rest of it changed, as the verdict beside the
// unchecked item may rightly change with it. A place or a tool whose content
// leaves no mark on the healthy answer cannot be judged this way: the
// fixture gives each one a mark. What an action does with a tool's output
// it never reads (an unload's "Unload failed" with exit 0) is out of reach
// too: the answer is the same with or without the junk.
//
// One command (or one argument set of it):
//   build/commands_sweep_test --gtest_filter='*/scan_cleanup'
//   build/commands_sweep_test --gtest_filter='*/run_tool__reclaim_snapshots'
// ctest runs each command as a test of its own, in parallel with -j. Places
// are shut only when the test runs as a user other than root.
// KB_SWEEP_FINDINGS=<file> appends each failure there as a line of
// subsystem, command, what was done, the failure and the answer;
// KB_SWEEP_BASELINES=<file> each command's healthy answer, the tools it ran
// and the number of places it opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/commands.h"
#include "base/sys.h"
#include "cleaning/commands.h"
#include "commands/host.h"
#include "commands/table.h"
#include "finders/commands.h"
#include "performance/commands.h"
#include "protection/commands.h"
#include "services/commands.h"
#include "services/process.h"
#include "services/tool_answers.h"
#include "shell/commands.h"
#include "shell/recording_shell.h"
#include "support/call.h"
#include "support/fixtures.h"
#include "support/mac_fakes.h"
#include "system_items/commands.h"

namespace kb {
namespace {

using namespace std::chrono_literals;
using namespace kb::test;

// ---------------------------------------------------------------------------
// What each command is called with

struct Case {
  std::string command;
  std::string label;  // "" for the command's only argument set
  std::string args;   // ~HOME and ~ROOT stand for the fixture's folders
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.command << ' ' << c.args; }

// Realistic arguments of the commands that take some: a fixture path, an
// app of the fixture. A command left out is called with {}.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& argument_table() {
  // clang-format off
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> t = {
    {"log_error", {{"", R"({"context":"sweep","message":"a message"})"}}},
    {"notify", {{"", R"({"title":"Keelbrix","body":"Done"})"}}},
    {"reveal_path", {{"", R"({"path":"~HOME/Documents/report.pdf"})"}}},
    {"set_realtime_monitor", {{"", R"({"enabled":false})"}}},
    {"add_exclusion", {{"", R"({"path":"~HOME/Documents"})"}}},
    {"remove_exclusion", {{"", R"({"path":"~HOME/Documents"})"}}},
    {"delete_paths", {{"", R"({"paths":["~HOME/Library/Caches/com.example.app"]})"}}},
    {"move_to_trash", {{"", R"({"paths":["~HOME/Downloads/setup.zip"]})"}}},
    {"record_cleanup", {{"", R"({"bytes":4096})"}}},
    {"restore_removals", {{"", R"({"trashed":["~HOME/.Trash/old.txt"]})"}}},
    {"set_auto_empty_trash", {{"", R"({"enable":true})"}}},
    {"find_duplicates", {{"", R"({"path":"~HOME/Documents"})"}}},
    {"find_similar_images", {{"", R"({"path":"~HOME/Pictures"})"}}},
    {"folder_sizes", {{"", R"({"path":"~HOME"})"}}},
    {"image_dims", {{"", R"({"path":"~HOME/Pictures/ramp.bmp"})"}}},
    {"image_thumb", {{"", R"({"path":"~HOME/Pictures/ramp.bmp"})"}}},
    {"scan_folder", {{"", R"({"path":"~HOME/Documents"})"}}},
    {"adblock_set", {{"", R"({"enable":true})"}}},
    {"harden", {{"", R"({"keys":["firewall","stealth"]})"}}},
    {"malware_scan", {{"", R"({"path":"~HOME/Downloads"})"}}},
    {"open_security_settings", {{"", R"({"pane":"privacy"})"}}},
    {"save_security_report", {{"", R"({"html":"<p>report</p>"})"}}},
    {"app_leftovers", {{"", R"({"appPath":"~ROOT/Applications/Slack.app","bundleId":"com.example.Slack","name":"Slack"})"}}},
    {"delete_simulators", {{"", R"({"udids":["1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809"]})"}}},
    {"disable_startup_item", {{"", R"({"kind":"agent","name":"com.example.sync","path":"~HOME/Library/LaunchAgents/com.example.sync.plist"})"}}},
    {"set_startup_enabled", {{"", R"({"kind":"agent","id":"~HOME/Library/LaunchAgents/com.example.sync.plist","enable":false})"}}},
    {"update_software", {{"", R"({"id":"wget","manager":"brew"})"}}},
    {"focus_quit", {{"", R"({"pids":[102]})"}}},
    {"force_quit", {{"", R"({"pids":[102]})"}}},
    {"run_smart_care", {{"", R"({"duplicatePaths":[]})"}}},
    {"run_tool", {{"reclaim_snapshots", R"({"id":"reclaim_snapshots"})"}, {"dup_apps", R"({"id":"dup_apps"})"},
                  {"flush_dns", R"({"id":"flush_dns"})"}, {"sim_cleanup", R"({"id":"sim_cleanup"})"},
                  {"lang_scan", R"({"id":"lang_scan"})"}}},
  };
  // clang-format on
  return t;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Command* c : command_table().rows()) {
    const std::string name(c->name);
    auto it = argument_table().find(name);
    if (it == argument_table().end()) {
      out.push_back({name, "", "{}"});
      continue;
    }
    for (const auto& [label, args] : it->second) out.push_back({name, label, args});
  }
  std::sort(out.begin(), out.end(),
            [](const Case& a, const Case& b) { return std::tie(a.command, a.label) < std::tie(b.command, b.label); });
  return out;
}

// The folder whose table holds the command.
std::string subsystem_of(const std::string& command) {
  static const std::map<std::string, std::string> folders = [] {
    std::map<std::string, std::string> m;
    const std::pair<const char*, void (*)(Table&)> regs[] = {
        {"services", register_services_commands},       {"shell", register_shell_commands},
        {"cleaning", register_cleaning_commands},       {"finders", register_finders_commands},
        {"protection", register_protection_commands},   {"system_items", register_system_items_commands},
        {"performance", register_performance_commands},
    };
    for (const auto& [folder, reg] : regs) {
      Table t;
      reg(t);
      for (const Command* c : t.rows()) m[std::string(c->name)] = folder;
    }
    return m;
  }();
  auto it = folders.find(command);
  return it == folders.end() ? "?" : it->second;
}

// ---------------------------------------------------------------------------
// The places a run opened, as the system-call layer reports them

std::mutex g_places_mu;
bool g_recording = false;
std::set<std::string> g_places;

void note_place(int dir, const char* name, bool opens) {
  if (!opens || !name || !*name) return;
  std::string path;
  if (name[0] == '/') {
    path = name;
  } else if (dir == AT_FDCWD) {
    return;  // the working folder is the build folder: no fixture
  } else {
    std::error_code ec;
    const fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(dir), ec);
    if (ec) return;
    path = (at / name).string();
  }
  std::lock_guard lock(g_places_mu);
  if (g_recording) g_places.insert(fs::path(path).lexically_normal().string());
}

// ---------------------------------------------------------------------------
// One run

struct Fixture {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  Fixture() { fake_mac(home, root, tools); }
  // The fixture's folders, whose random names the words junk leaves alone.
  std::vector<std::string> folders() const {
    return {home.path().string(), home.tmp().string(), root.path().string(), tools.dir().string()};
  }
  // The fixture path of a place recorded as ~HOME/... or ~ROOT/...
  fs::path at(const std::string& place) const {
    if (place.starts_with("~HOME")) return home.path().string() + place.substr(5);
    return root.path().string() + place.substr(5);
  }
};

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

struct Outcome {
  std::string answer;    // "ok <json>" or "err <message>", the fixture's folders as ~HOME, ~ROOT, ~TOOLS, ~TMP
  std::string progress;  // scan_progress after it
  std::set<std::string> tools;
  std::set<std::string> places;  // ~HOME/... and ~ROOT/...
};

// The answer of one call, or "no answer" when the command let go of the call
// without answering (a restart does).
std::string call_once(const std::string& command, const std::string& args, AppHandle& app) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  host_call(command_table(), command, args,
            Responder([done = std::move(done)](Answer a) mutable { done->set_value(std::move(a)); }), &app);
  if (answer.wait_for(100s) != std::future_status::ready) return "no answer within 100 s";
  try {
    return answer_text(answer.get());
  } catch (const std::future_error&) {
    return "no answer";
  }
}

Outcome run_case(const Case& c, const std::function<void(Fixture&)>& perturb, bool record) {
  Fixture f;
  perturb(f);
  std::string args = c.args;
  replace_all(args, "~HOME", f.home.path().string());
  replace_all(args, "~ROOT", f.root.path().string());
  RecordingShell shell;
  call_text("begin_scan");
  if (record) {
    std::lock_guard lock(g_places_mu);
    g_places.clear();
    g_recording = true;
  }
  Outcome o;
  o.answer = call_once(c.command, args, shell);
  o.progress = call_text("scan_progress");
  // A program the command started without waiting (open, a notification)
  // ends before the fixture goes, so that its call is logged and its folder
  // is not written to while it is removed.
  for (int i = 0; i < 200 && !f.tools.running().empty(); ++i) std::this_thread::sleep_for(10ms);
  if (record) {
    std::lock_guard lock(g_places_mu);
    g_recording = false;
    const std::string home = f.home.path().string(), root = f.root.path().string();
    const auto note = [&](const std::string& p) {
      if (p == home || p.starts_with(home + "/")) o.places.insert("~HOME" + p.substr(home.size()));
      if (p == root || p.starts_with(root + "/")) o.places.insert("~ROOT" + p.substr(root.size()));
    };
    for (const std::string& p : g_places) note(p);
    // What the real tools (find, du) were given, and the folders that is in,
    // are places too: they open them in a process of their own.
    for (const std::string& tool : real_tools()) {
      for (const ToolCall& call : f.tools.calls(tool)) {
        for (const std::string& arg : call.argv) {
          for (fs::path p = fs::path(arg).lexically_normal(); p.has_relative_path() && p != p.parent_path();
               p = p.parent_path())
            note(p.string());
        }
      }
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.tools.dir(), ec)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".calls") && !n.starts_with("kb-")) o.tools.insert(n.substr(0, n.size() - 6));
    }
  }
  for (std::string* s : {&o.answer, &o.progress}) {
    replace_all(*s, f.tools.dir().string(), "~TOOLS");
    replace_all(*s, f.home.tmp().string(), "~TMP");
    replace_all(*s, f.home.path().string(), "~HOME");
    replace_all(*s, f.root.path().string(), "~ROOT");
  }
  return o;
}

// ---------------------------------------------------------------------------
// The judge

using Flat = std::map<std::string, std::string>;

// The fields whose record gives a value of its own for "not known", with that
// value: an icon that could not be made (ProcGroup, AppEntry: an icon is
// decoration), a download's origin and a quarantined file's source (empty
// when not known), an app's last use ("Usage unknown"). Such a field that
// now reads its not-known value where the healthy answer knew it says no
// more than a field that turned null.
const std::map<std::string, std::string>& not_known_values() {
  static const std::map<std::string, std::string> values = {
      {"icon", R"("")"}, {"origin", R"("")"}, {"from", R"("")"}, {"last_used", R"("Usage unknown")"}};
  return values;
}

std::string leaf_of(const std::string& key) { return key.substr(key.rfind('/') + 1); }

bool reads_not_known(const std::string& key, const std::string& value) {
  auto it = not_known_values().find(leaf_of(key));
  return it != not_known_values().end() && it->second == value;
}

// An item's text for ordering a list, leaving out the fields that may read
// "not known", so that an item keeps its place when one of them does.
std::string order_text(const nlohmann::json& item) {
  if (!item.is_object()) return item.dump();
  nlohmann::json rest = item;
  for (const auto& [name, value] : not_known_values()) rest.erase(name);
  return rest.dump();
}

// The leaves of an answer by their place. A list is taken as a set: its
// items sorted by their text, since a parallel walk may give them in another
// order.
void flatten(const nlohmann::json& j, const std::string& at, Flat& out) {
  if (j.is_object()) {
    if (j.empty()) out[at] = "{}";
    for (const auto& [k, v] : j.items()) flatten(v, at + "/" + k, out);
  } else if (j.is_array()) {
    if (j.empty()) out[at] = "[]";
    std::vector<std::pair<std::pair<std::string, std::string>, const nlohmann::json*>> items;
    for (const auto& v : j) items.push_back({{order_text(v), v.dump()}, &v});
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < items.size(); ++i) flatten(*items[i].second, at + "/" + std::to_string(i), out);
  } else {
    out[at] = j.dump();
  }
}

// The answer's leaves, and of the progress slot what it says was skipped
// (its counts and times belong to no verdict).
Flat flat(const Outcome& o) {
  Flat out;
  if (o.answer.starts_with("ok ")) {
    auto j = nlohmann::json::parse(o.answer.substr(3), nullptr, false);
    if (!j.is_discarded()) flatten(j, "answer", out);
  }
  if (out.empty()) out["answer"] = o.answer;
  if (o.progress.starts_with("ok ")) {
    auto j = nlohmann::json::parse(o.progress.substr(3), nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      for (const char* k : {"skipped", "skipped_note"})
        if (j.contains(k)) out[std::string("progress/") + k] = j[k].dump();
    }
  }
  return out;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Baseline {
  Outcome first;
  Flat flat;
  std::set<std::string> changing;  // the fields that differ among the healthy runs
};

// The count fields of the answers' records that say how much could not be
// read: a folder-size map entry's and level's unread_folders (SpaceEntry,
// SpaceView) and the progress slot's skipped (ScanProgress). Only these
// names, as whole keys: a count of anything else says nothing unchecked.
const std::set<std::string>& unread_count_fields() {
  static const std::set<std::string> names = {"unread_folders", "skipped"};
  return names;
}

// How much an answer says is unchecked, in its two ways: the texts that say
// so, and the sum of its unread counts.
struct Unchecked {
  std::size_t notes = 0;
  std::uint64_t counts = 0;
  bool counts_known = true;  // false when a count differs among the healthy runs
};

Unchecked unchecked(const Outcome& o, const std::set<std::string>& changing = {}) {
  Unchecked u;
  const std::string all = o.answer + o.progress;
  u.notes = count_of(all, kNotChecked) + count_of(all, kCouldntCheck) + count_of(all, R"("skipped_note":")");
  for (const auto& [k, v] : flat(o)) {
    if (!unread_count_fields().contains(leaf_of(k))) continue;
    if (changing.contains(k)) u.counts_known = false;
    const auto n = nlohmann::json::parse(v, nullptr, false);
    if (n.is_number_unsigned()) u.counts += n.get<std::uint64_t>();
  }
  return u;
}

// The answer says more is unchecked than the healthy one: in one way more,
// and in the other no less (a new note does not excuse a count that fell).
bool says_more_unchecked(const Baseline& b, const Outcome& o) {
  const Unchecked was = unchecked(b.first, b.changing), now = unchecked(o, b.changing);
  if (!was.counts_known || !now.counts_known) return now.notes > was.notes;
  return (now.notes > was.notes && now.counts >= was.counts) || (now.counts > was.counts && now.notes >= was.notes);
}

// Whether a field holds a time or a duration, which differ from run to run.
bool timing_field(const std::string& key) {
  const std::string leaf = key.substr(key.rfind('/') + 1);
  return leaf.ends_with("_ms") || leaf.contains("elapsed") || leaf.contains("duration") || leaf.ends_with("_at") ||
         leaf == "at" || leaf == "time" || leaf == "timestamp";
}

// The answer is the healthy one but for the fields that differ between
// healthy runs, and for fields that now read null or their record's own
// not-known value where the healthy answer had a value.
bool same_answer(const Baseline& b, const Outcome& o) {
  const Flat got = flat(o);
  const auto counts = [&](const std::string& k) { return !b.changing.contains(k) && !timing_field(k); };
  for (const auto& [k, v] : got) {
    if (!counts(k)) continue;
    auto it = b.flat.find(k);
    if (it != b.flat.end() && it->second == v) continue;
    if (it != b.flat.end() && v == "null" && !k.ends_with("skipped_note")) continue;
    if (it != b.flat.end() && reads_not_known(k, v)) continue;
    return false;
  }
  for (const auto& [k, v] : b.flat)
    if (counts(k) && !got.contains(k)) return false;
  return true;
}

// Digits written as words, two or more in a row (a single one could be a
// word of the answer's own).
bool holds_number_words(const std::string& text) {
  static const std::regex words("(zero|one|two|three|four|five|six|seven|eight|nine){2,}");
  return std::regex_search(text, words);
}

std::string excerpt(const std::string& s, std::size_t n = 400) { return s.size() <= n ? s : s.substr(0, n) + "…"; }

// For a checklist (a list of items with a status, as the audits answer):
// the first item that differs from every healthy item and says nothing is
// unchecked, or "" when there is none. There each verdict stands alone, so
// one item's "Not checked" excuses no other item.
std::string unexcused_item(const Baseline& b, const Outcome& o) {
  if (!o.answer.starts_with("ok [") || !b.first.answer.starts_with("ok [")) return "";
  const auto got = nlohmann::json::parse(o.answer.substr(3), nullptr, false);
  const auto healthy = nlohmann::json::parse(b.first.answer.substr(3), nullptr, false);
  if (!got.is_array() || !healthy.is_array()) return "";
  std::set<std::string> known;
  for (const auto& item : healthy) {
    if (!item.is_object() || !item.contains("status")) return "";
    known.insert(item.dump());
  }
  for (const auto& item : got) {
    const std::string text = item.dump();
    if (known.contains(text) || text.contains(kNotChecked) || text.contains(kCouldntCheck)) continue;
    return text;
  }
  return "";
}

// Why the answer fails, or "" when it passes.
std::string judge(const Baseline& b, const Outcome& o) {
  const std::string all = o.answer + o.progress;
  if (all.contains(kJunkMark) || (holds_number_words(all) && !holds_number_words(b.first.answer + b.first.progress)))
    return "shows junk as data";
  if (o.answer.contains("panicked")) return "panicked";
  if (o.answer.starts_with("err ")) return "";
  if (const std::string item = unexcused_item(b, o); !item.empty())
    return "a checklist item reads as an answer: " + excerpt(item, 200);
  if (says_more_unchecked(b, o)) return "";
  if (same_answer(b, o)) return "";
  return "reads as an answer";
}

void note_finding(const Case& c, const std::string& what, const std::string& why, const Outcome& o) {
  const char* file = std::getenv("KB_SWEEP_FINDINGS");
  if (!file || !*file) return;
  std::string answer = excerpt(o.answer, 300);
  std::replace(answer.begin(), answer.end(), '\n', ' ');
  std::replace(answer.begin(), answer.end(), '\t', ' ');
  std::ofstream out(file, std::ios::app);
  out << subsystem_of(c.command) << '\t' << c.command << (c.label.empty() ? "" : " " + c.label) << '\t' << what << '\t'
      << why << '\t' << answer << '\n';
}

// ---------------------------------------------------------------------------

// The sweep's own machinery: a junk shape that is not what it says, or an
// observer that saw nothing, would let every command pass.
TEST(SweepJunk, EachShapeIsWhatItSays) {
  TempHome home;
  SysRoot root;
  FakeTools tools;
  fake_mac(home, root, tools);
  const auto answer = [](const std::string& tool, const std::vector<std::string>& args) {
    auto r = run_program(tool, args, std::nullopt);
    EXPECT_TRUE(r && r->success()) << tool;
    return r ? std::pair{r->out, r->err} : std::pair{std::string(), std::string()};
  };
  const auto healthy_lsof = answer("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
  const auto healthy_codesign = answer("codesign", {"-dv", "--verbose=2", "/Applications/Mail.app"});
  ASSERT_TRUE(healthy_lsof.first.ends_with("(LISTEN)\n"));
  ASSERT_TRUE(healthy_codesign.second.contains("Authority=Developer ID"));
  for (Junk shape : kJunkShapes) {
    FakeTools junk;
    fake_mac(home, root, junk);
    junk_tool(junk, "lsof", shape);
    junk_tool(junk, "codesign", shape);
    const auto [out, err] = answer("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
    const auto [cs_out, cs_err] = answer("codesign", {"-dv", "--verbose=2", "/Applications/Mail.app"});
    SCOPED_TRACE(junk_name(shape));
    EXPECT_EQ(err, "");
    EXPECT_EQ(cs_out, "");  // codesign's report stays on standard error
    // The healthy fake still ran (it logs under the tool's name too).
    EXPECT_EQ(junk.calls("lsof").size(), 2u);
    for (const std::string* got : {&out, &cs_err}) {
      const std::string& healthy = got == &out ? healthy_lsof.first : healthy_codesign.second;
      switch (shape) {
        case Junk::empty: EXPECT_EQ(*got, ""); break;
        case Junk::text: EXPECT_TRUE(got->contains(kJunkMark) && !got->contains('\0')) << *got; break;
        case Junk::binary: EXPECT_TRUE(got->contains(kJunkMark) && got->contains('\0')) << *got; break;
        case Junk::cut:
          EXPECT_TRUE(!got->empty() && healthy.starts_with(*got) && got->size() < healthy.size()) << *got;
          EXPECT_FALSE(got->ends_with('\n')) << *got;
          break;
        case Junk::words:
          EXPECT_EQ(got->find_first_of("0123456789"), std::string::npos) << *got;
          EXPECT_TRUE(holds_number_words(*got)) << *got;
          break;
      }
    }
  }
}

TEST(SweepPlaces, TheObserverSeesWhatACommandOpens) {
  ProgressGuard progress;
  sys::set_open_observer(note_place);
  const Outcome o = run_case(
      {"trash_items", "", "{}"}, [](Fixture&) {}, true);
  sys::set_open_observer(nullptr);
  EXPECT_TRUE(o.places.contains("~HOME/.Trash")) << o.answer;
  EXPECT_TRUE(o.answer.contains("~HOME/.Trash/old.txt")) << o.answer;
}

// The judge on a folder-size map (the shape folder_sizes answers): a shut
// folder that reads 0 B passes only when a count of what could not be read
// rose, and only the record fields that count unread folders say so.
TEST(SweepJudge, ACountOfUnreadFoldersThatRoseSaysMoreIsUnchecked) {
  const auto map = [](int docs, int docs_unread, int level_unread, const std::string& more = "") {
    return "ok {\"current\":\"~HOME\",\"total\":" + std::to_string(docs + 100) +
           ",\"entries\":[{\"name\":\"Documents\",\"path\":\"~HOME/Documents\",\"size\":" + std::to_string(docs) +
           ",\"is_dir\":true,\"unread_folders\":" + std::to_string(docs_unread) +
           "},{\"name\":\"Music\",\"path\":\"~HOME/Music\",\"size\":100,\"is_dir\":true,\"unread_folders\":0}]" + more +
           ",\"unread_folders\":" + std::to_string(level_unread) + "}";
  };
  const auto progress = [](int skipped, const std::string& note = "null") {
    return R"(ok {"done":2,"total":0,"elapsed_ms":2,"skipped":)" + std::to_string(skipped) + R"(,"skipped_note":)" +
           note + "}";
  };
  const std::string couldnt = "\"" + std::string(kCouldntCheck) + "~/Music can't be read.\"";
  struct Row {
    const char* what;
    std::string healthy, healthy_progress, got, got_progress;
    std::string why;  // "" when it passes
  };
  const Row rows[] = {
      {"shut, counted in the entry and the level", map(200, 0, 0), progress(0), map(0, 1, 1), progress(0), ""},
      {"shut, counted in the level alone", map(200, 0, 0), progress(0), map(0, 0, 1), progress(0), ""},
      {"shut, counted in the progress slot alone", map(200, 0, 0), progress(0), map(0, 0, 0), progress(1), ""},
      {"shut, nothing counted", map(200, 0, 0), progress(0), map(0, 0, 0), progress(0), "reads as an answer"},
      {"shut, a count under another name", map(200, 0, 0), progress(0), map(0, 0, 0, R"(,"unread_files":1)"),
       progress(0), "reads as an answer"},
      {"a count that fell", map(0, 1, 1), progress(0), map(150, 0, 0), progress(0), "reads as an answer"},
      {"a count that rose while a note went", map(200, 0, 0), progress(1, couldnt), map(0, 1, 1), progress(1),
       "reads as an answer"},
      {"the healthy answer", map(200, 0, 0), progress(0), map(200, 0, 0), progress(0), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Baseline b;
    b.first.answer = r.healthy;
    b.first.progress = r.healthy_progress;
    b.flat = flat(b.first);
    Outcome o;
    o.answer = r.got;
    o.progress = r.got_progress;
    EXPECT_EQ(judge(b, o), r.why);
  }
  // The count of an action's failed removals is no count of what was not
  // read: a Smart Care run that cleaned less passes on no count.
  Baseline care;
  care.first.answer = R"(ok {"deleted":3,"moved":0,"failed":0,"freed":10168})";
  care.flat = flat(care.first);
  Outcome less;
  less.answer = R"(ok {"deleted":2,"moved":0,"failed":1,"freed":4500})";
  EXPECT_EQ(judge(care, less), "reads as an answer");
  // A count that differs among the healthy runs says nothing either way.
  Baseline moving;
  moving.first.answer = map(200, 0, 0);
  moving.flat = flat(moving.first);
  moving.changing.insert("answer/unread_folders");
  Outcome rose;
  rose.answer = map(0, 0, 1);
  EXPECT_EQ(judge(moving, rose), "reads as an answer");
}

// A field that reads its record's own "not known" is no answer made from
// junk; any other change beside it still is.
TEST(SweepJudge, AFieldThatReadsItsRecordsNotKnownIsNoAnswer) {
  const std::string icon = "data:image/png;base64,iVBORw0KGgo=";
  const auto app = [&](const std::string& name, const std::string& bundle, const std::string& pic,
                       const std::string& used, bool unused) {
    return nlohmann::json{{"name", name},    {"path", "~ROOT/Applications/" + name + ".app"},
                          {"size", 4414},    {"bundle_id", bundle},
                          {"icon", pic},     {"last_used", used},
                          {"unused", unused}};
  };
  const auto apps = [](std::initializer_list<nlohmann::json> items) { return "ok " + nlohmann::json(items).dump(); };
  const std::string healthy = apps({app("Slack", "com.example.Slack", icon, "2024-01-02", false),
                                    app("Mail", "com.example.Mail", icon, "2026-12-18", false)});
  struct Row {
    const char* what;
    std::string got, why;
  };
  const Row rows[] = {
      {"no icon could be made",
       apps({app("Slack", "com.example.Slack", "", "2024-01-02", false),
             app("Mail", "com.example.Mail", "", "2026-12-18", false)}),
       ""},
      {"use not known",
       apps({app("Slack", "com.example.Slack", icon, "Usage unknown", false),
             app("Mail", "com.example.Mail", icon, "2026-12-18", false)}),
       ""},
      {"use not known, and the verdict beside it changed",
       apps({app("Slack", "com.example.Slack", icon, "Usage unknown", true),
             app("Mail", "com.example.Mail", icon, "2026-12-18", false)}),
       "reads as an answer"},
      {"a date cut short",
       apps({app("Slack", "com.example.Slack", icon, "2024-01", false),
             app("Mail", "com.example.Mail", icon, "2026-12-18", false)}),
       "reads as an answer"},
      {"an empty field whose empty is no not-known",
       apps({app("Slack", "", icon, "2024-01-02", false), app("Mail", "com.example.Mail", icon, "2026-12-18", false)}),
       "reads as an answer"},
      {"an app gone", apps({app("Mail", "com.example.Mail", icon, "2026-12-18", false)}), "reads as an answer"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Baseline b;
    b.first.answer = healthy;
    b.flat = flat(b.first);
    Outcome o;
    o.answer = r.got;
    EXPECT_EQ(judge(b, o), r.why);
  }
  // A quarantined file whose source is not known keeps its place in the
  // list (the items otherwise sort by their source); a source cut short is
  // junk shown.
  const auto item = [](const std::string& name, const std::string& from) {
    return nlohmann::json{{"name", name},   {"path", "~HOME/Downloads/" + name},
                          {"kind", "file"}, {"risky", false},
                          {"from", from},   {"age_days", 0}};
  };
  Baseline q;
  q.first.answer = "ok " + nlohmann::json{item("a.pkg", "https://a.example/a.pkg"), item("b.zip", "")}.dump();
  q.flat = flat(q.first);
  Outcome unknown, cut;
  unknown.answer = "ok " + nlohmann::json{item("a.pkg", ""), item("b.zip", "")}.dump();
  cut.answer = "ok " + nlohmann::json{item("a.pkg", "https://a.exa"), item("b.zip", "")}.dump();
  EXPECT_EQ(judge(q, unknown), "");
  EXPECT_EQ(judge(q, cut), "reads as an answer");
}

class Sweep : public ::testing::TestWithParam<Case> {};

TEST_P(Sweep, NothingReadsCleanFromJunkOrAShutPlace) {
  const Case& c = GetParam();
  ProgressGuard progress;
  ShortDeadlines limits(1s, 2s, 3s);
  sys::set_open_observer(note_place);
  const auto healthy = [](Fixture&) {};
  // Three healthy runs: what differs among them (the disk's free space, a
  // time) is no part of the comparison.
  Baseline b;
  b.first = run_case(c, healthy, true);
  b.flat = flat(b.first);
  std::set<std::string> tools = b.first.tools, places = b.first.places;
  const auto note_changing = [&b](const Outcome& again) {
    const Flat other = flat(again);
    for (const auto& [k, v] : b.flat)
      if (!other.contains(k) || other.at(k) != v) b.changing.insert(k);
    for (const auto& [k, v] : other)
      if (!b.flat.contains(k)) b.changing.insert(k);
  };
  for (int i = 0; i < 2; ++i) {
    const Outcome again = run_case(c, healthy, true);
    note_changing(again);
    tools.insert(again.tools.begin(), again.tools.end());
    places.insert(again.places.begin(), again.places.end());
  }
  sys::set_open_observer(nullptr);

  const std::string name = c.command + (c.label.empty() ? "" : " " + c.label);
  if (const char* file = std::getenv("KB_SWEEP_BASELINES"); file && *file) {
    std::ofstream out(file, std::ios::app);
    out << name << "\t" << b.first.answer << "\t" << b.first.progress << "\ttools:";
    for (const auto& t : tools) out << ' ' << t;
    out << "\tplaces: " << places.size() << '\n';
  }
  // A field of the machine's own (the disk's free space) may change between
  // the healthy runs and a later one: before an answer is called a failure,
  // a few more healthy runs say which fields change (for the first few
  // failures of the command, which covers the rest).
  int refreshes = 0;
  const auto check = [&](const std::string& what, const Outcome& o) {
    std::string why = judge(b, o);
    for (int i = 0; why.contains("reads as an answer") && refreshes < 3 && i < 2; ++i) {
      if (i == 0) ++refreshes;
      note_changing(run_case(c, healthy, false));
      why = judge(b, o);
    }
    if (why.empty()) return;
    note_finding(c, what, why, o);
    ADD_FAILURE() << name << ", " << what << ": " << why << "\n  healthy: " << excerpt(b.first.answer)
                  << "\n  got:     " << excerpt(o.answer) << "\n  progress: " << excerpt(o.progress, 200);
  };

  for (const std::string& tool : tools) {
    for (Junk shape : kJunkShapes) {
      if (shape == Junk::empty && empty_means_none(tool)) continue;
      const Outcome o = run_case(
          c, [&](Fixture& f) { junk_tool(f.tools, tool, shape, f.folders()); }, false);
      check("`" + tool + "` answering " + junk_name(shape), o);
    }
  }
  if (running_as_root()) return;  // root reads a shut place all the same
  for (const std::string& place : places) {
    bool shut = false;
    const Outcome o = run_case(
        c,
        [&](Fixture& f) {
          const fs::path p = f.at(place);
          std::error_code ec;
          const auto st = fs::symlink_status(p, ec);
          if (ec || !fs::exists(st) || fs::is_symlink(st)) return;
          shut = ::chmod(p.c_str(), 0) == 0;
        },
        false);
    if (shut) check(place + " shut", o);
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.command + (info.param.label.empty() ? "" : "__" + info.param.label);
}

INSTANTIATE_TEST_SUITE_P(Commands, Sweep, ::testing::ValuesIn(cases()), case_name);

}  // namespace
}  // namespace kb
