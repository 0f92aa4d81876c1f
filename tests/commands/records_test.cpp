/*
 * Pins the exact JSON text that to_json gives for the record structs and checks how those structs
 * compare with == and !=. Two tests build tables of Golden rows, where to_json runs while the
 * table is being filled and a loop then compares each result with a handwritten string. The first
 * table covers value-initialized records, the second covers filled and nested ones with extreme or
 * absent values. Two smaller tests deal with a CleanCat member that stays out of the JSON and with
 * equality. The tests share no state, so they can run in any order.
 */
#include "services/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "cleaning/records.h"
#include "finders/records.h"
#include "performance/records.h"
#include "protection/records.h"
#include "system_items/records.h"

namespace kb {
namespace {

// One table row: a label, the text to_json gave and the text expected. Rows are filled by
// position, both by ZERO_ROW and by the handwritten table, so swapping got and want would still
// compile but make failure messages misleading.
struct Golden {
  // Printed only when a row fails, to tell which one it was. ZERO_ROW fills it with the type name
  // as spelled in the source, and the other table uses a free description.
  const char* record;
  std::string got;
  std::string want;
};

// One row per record: its zero value (zero numbers, false, empty texts and
// lists, absent optionals) against the exact text of its keys in order.
#define ZERO_ROW(Type, json) \
  Golden { #Type, to_json(Type{}), json }

// The comparison is on whole strings, so renaming, adding, dropping or reordering a key in a
// record's JSON fails its row here. The zero values also show the kind of each field: a whole
// number prints 0, a floating-point load prints 0.0, a list prints [], and an absent optional
// prints null instead of being left out.
TEST(Records, ZeroValuesWriteEveryKeyInOrder) {
  const Golden rows[] = {
      // shell and command interface
      ZERO_ROW(AppInfo, R"({"version":"","os":""})"),
      ZERO_ROW(DirPreset, R"({"name":"","path":""})"),
      ZERO_ROW(DiskUsage, R"({"total":0,"free":0,"used":0,"percent":0})"),
      ZERO_ROW(AccessStatus, R"({"full_disk":false,"relevant":false})"),
      ZERO_ROW(ScanProgress, R"({"done":0,"total":0,"elapsed_ms":0,"skipped":0,"skipped_note":null})"),
      // cleaning and the shared file records
      ZERO_ROW(CleanupReport, R"({"total":0,"categories":[]})"),
      ZERO_ROW(CleanCat,
               R"({"key":"","label":"","description":"","size":0,"count":0,"safe":false,"paths":[],"note":""})"),
      ZERO_ROW(ScanResult, R"({"root":"","total_size":0,"file_count":0,"dir_count":0,"by_type":[],"categories":[]})"),
      ZERO_ROW(Category, R"({"key":"","label":"","size":0,"count":0,"files":[]})"),
      ZERO_ROW(TypeBucket, R"({"ext":"","size":0,"count":0})"),
      ZERO_ROW(FileEntry, R"({"path":"","name":"","size":0})"),
      ZERO_ROW(DevJunk, R"({"path":"","kind":"","size":0})"),
      ZERO_ROW(RemovalView,
               R"({"original":"","trashed":"","name":"","size":0,"ts":0,"recoverable":false,"reason":""})"),
      ZERO_ROW(RemovalEntry, R"({"original":"","trashed":"","name":"","size":0,"ts":0})"),
      ZERO_ROW(CleanupEvent, R"({"ts":0,"bytes":0})"),
      ZERO_ROW(TrashInfo, R"({"available":false,"size":0,"count":0})"),
      ZERO_ROW(TrashItem, R"({"name":"","path":"","size":0,"location":""})"),
      ZERO_ROW(
          ReclaimSummary,
          R"({"junk":0,"trash":0,"snapshots":0,"total":0,"free":0,"disk_total":0,"snapshots_note":null,"note":null})"),
      // file finders
      ZERO_ROW(DupGroup, R"({"size":0,"wasted":0,"files":[]})"),
      ZERO_ROW(PersonalDuplicateScan, R"({"root":"","groups":[]})"),
      ZERO_ROW(SpaceView, R"({"current":"","parent":null,"total":0,"entries":[],"unread_folders":0})"),
      ZERO_ROW(SpaceEntry, R"({"name":"","path":"","size":0,"is_dir":false,"unread_folders":0})"),
      ZERO_ROW(StorageBreakdown, R"({"total":0,"free":0,"used":0,"categories":[]})"),
      ZERO_ROW(StorageCategory, R"({"key":"","label":"","size":0,"action":"","hint":""})"),
      ZERO_ROW(MailScan, R"({"total":0,"count":0,"files":[]})"),
      // protection and privacy audits
      ZERO_ROW(Threat, R"({"name":"","location":"","path":"","size":0,"signed":null})"),
      ZERO_ROW(SecurityItem, R"({"key":"","label":"","status":"","ok":false,"detail":""})"),
      ZERO_ROW(PersistItem, R"({"name":"","path":"","location":"","signing":"","program":"","suspicious":false})"),
      ZERO_ROW(ScriptFinding, R"({"source":"","detail":"","path":"","suspicious":false})"),
      ZERO_ROW(SysExtItem, R"({"name":"","detail":"","kind":""})"),
      ZERO_ROW(GrantedApp, R"({"client":"","name":"","services":[],"sensitive":false})"),
      ZERO_ROW(AppPerm, R"({"name":"","path":"","perms":[]})"),
      ZERO_ROW(NetListener, R"({"name":"","port":"","pid":"","service":"","exposed":false,"risky":false})"),
      ZERO_ROW(BrowserExt, R"({"browser":"","name":"","id":"","path":"","risk":"","reasons":[],"flagged":false})"),
      ZERO_ROW(DownloadItem,
               R"({"name":"","path":"","source":"","origin":"","size":0,"kind":"","risky":false,"days":0})"),
      ZERO_ROW(QuarantineItem, R"({"name":"","path":"","kind":"","risky":false,"from":"","age_days":0})"),
      ZERO_ROW(UnsafeApp, R"({"name":"","path":"","reason":""})"),
      ZERO_ROW(MalwareHit, R"({"file":"","threat":""})"),
      ZERO_ROW(MalwareStatus, R"({"engine":"","available":false,"realtime":false,"note":""})"),
      ZERO_ROW(AdblockStatus, R"({"enabled":false,"count":0})"),
      // applications and system items
      ZERO_ROW(AppEntry, R"({"name":"","path":"","size":0,"bundle_id":"","icon":"","last_used":"","unused":false})"),
      ZERO_ROW(StartupItem, R"({"name":"","path":"","kind":""})"),
      ZERO_ROW(StartupEntry, R"({"name":"","detail":"","kind":"","id":"","enabled":false})"),
      ZERO_ROW(SoftwareUpdate, R"({"name":"","id":"","current":"","available":"","manager":""})"),
      ZERO_ROW(SystemUpdate, R"({"name":"","detail":"","kind":""})"),
      ZERO_ROW(Simulator, R"({"udid":"","name":"","os":"","state":"","size":0,"last_booted":"","available":false})"),
      ZERO_ROW(IosBackup, R"({"path":"","device":"","last_backup":"","size":0,"encrypted":false})"),
      ZERO_ROW(RegOrphan, R"({"name":"","publisher":"","key":""})"),
      ZERO_ROW(WinMaintStatus, R"({"supported":false,"update_cache":0,"note":""})"),
      // performance, monitoring and Smart Care
      ZERO_ROW(HealthScore, R"({"score":0,"grade":"","factors":[]})"),
      ZERO_ROW(HealthFactor, R"({"key":"","label":"","status":"","detail":"","go":""})"),
      ZERO_ROW(MemInfo, R"({"total":0,"used":0,"free":0,"swap_used":0,"pressure":"","ok":false})"),
      ZERO_ROW(UptimeInfo, R"({"days":0,"hours":0,"ok":false})"),
      ZERO_ROW(ProcReport, R"({"cpu":[],"mem":[]})"),
      ZERO_ROW(Proc, R"({"name":"","pid":"","value":""})"),
      ZERO_ROW(SystemMonitor, R"({"cpu":0.0,"mem_used":null,"mem_total":null,"procs":[]})"),
      ZERO_ROW(FocusState, R"({"cpu":0.0,"mem_used":null,"mem_total":null,"apps":[]})"),
      ZERO_ROW(ProcGroup, R"({"name":"","icon":"","cpu":0.0,"mem":0,"pids":[]})"),
      ZERO_ROW(SmartCareRunResult, R"({"deleted":0,"moved":0,"failed":0,"freed":0})"),
  };
  // Guards against rows getting lost in an edit: adding or removing a ZERO_ROW needs the same
  // change to this number. The u suffix keeps the comparison unsigned on both sides, as std::size
  // returns an unsigned count.
  EXPECT_EQ(std::size(rows), 59u);
  // EXPECT_EQ does not stop the test, so one run reports every row that differs, each with its
  // record name.
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.record;
}

// Covers what zero values can't show: records inside lists inside records, quotes and non-ASCII
// letters in text, optionals that hold a value, negative numbers and the largest integers. Numbers
// are expected back just as given, with nothing recomputed: the DiskUsage row has a huge total and
// percent 255 while used stays 0.
TEST(Records, NestedAndEdgeValues) {
  // JSON has no NaN, so the rows using this expect null for the load. Comparing text also avoids
  // the rule that NaN is unequal to itself, which would make a comparison of such floats fail.
  const float nan = std::numeric_limits<float>::quiet_NaN();

  // Three levels deep, so one row checks that ScanResult, Category and FileEntry nest properly.
  // The quotes in the path must come out as \" while ã stays as it is. The extension ends in a
  // parenthesis, which puts )" into the expected JSON; a plain R"( literal would end there, hence
  // the R"j( delimiter on that piece. Designated initializers must follow the order in which the
  // members are declared, so reordering a struct affects this code as well.
  ScanResult scan{
      .root = "/Users/ana/Library",
      .total_size = 4096,
      .file_count = 3,
      .dir_count = 1,
      .by_type = {{.ext = "(sem extensão)", .size = 10, .count = 2}},
      .categories = {{.key = "caches",
                      .label = "App caches",
                      .size = 4096,
                      .count = 3,
                      .files = {{.path = "/Users/ana/Library/Caches/a \"b\"", .name = "a \"b\"", .size = 4096}}}}};

  // The load of 12.0f must print as 12.0, not 12, so that a whole value keeps its fraction. The
  // second pid is the largest 32-bit unsigned number; passing it through a signed 32-bit type
  // would typically print -1 instead of 4294967295.
  SystemMonitor monitor{.cpu = 12.0f,
                        .mem_used = 1,
                        .mem_total = 2,
                        .procs = {{.name = "Mail", .icon = "", .cpu = nan, .mem = 3, .pids = {7, 4294967295u}}}};

  // clang-format off
  const Golden rows[] = {
      {"ScanResult > Category > FileEntry", to_json(scan),
       R"({"root":"/Users/ana/Library","total_size":4096,"file_count":3,"dir_count":1,)"
       R"j("by_type":[{"ext":"(sem extensão)","size":10,"count":2}],)j"
       R"("categories":[{"key":"caches","label":"App caches","size":4096,"count":3,)"
       R"("files":[{"path":"/Users/ana/Library/Caches/a \"b\"","name":"a \"b\"","size":4096}]}]})"},
      {"SpaceView at the top of the disk",
       to_json(SpaceView{.current = "/",
                         .parent = std::nullopt,
                         .total = 5,
                         .entries = {{.name = "Users", .path = "/Users", .size = 5, .is_dir = true, .unread_folders = 2}},
                         .unread_folders = 2}),
       R"({"current":"/","parent":null,"total":5,"entries":[{"name":"Users","path":"/Users","size":5,"is_dir":true,)"
       R"("unread_folders":2}],"unread_folders":2})"},
      {"SpaceView below the top", to_json(SpaceView{.current = "/Users", .parent = "/"}),
       R"({"current":"/Users","parent":"/","total":0,"entries":[],"unread_folders":0})"},
      {"SystemMonitor: 12 and NaN loads", to_json(monitor),
       R"({"cpu":12.0,"mem_used":1,"mem_total":2,)"
       R"("procs":[{"name":"Mail","icon":"","cpu":null,"mem":3,"pids":[7,4294967295]}]})"},
      {"FocusState: NaN load, memory unknown", to_json(FocusState{.cpu = nan}),
       R"({"cpu":null,"mem_used":null,"mem_total":null,"apps":[]})"},
      {"FocusState: memory in use 0 of a known size", to_json(FocusState{.cpu = 1, .mem_used = 0, .mem_total = 2}),
       R"({"cpu":1.0,"mem_used":0,"mem_total":2,"apps":[]})"},
      {"Threat with a checked signature", to_json(Threat{.name = "X", .signed_ = false}),
       R"({"name":"X","location":"","path":"","size":0,"signed":false})"},
      {"QuarantineItem with a negative age", to_json(QuarantineItem{.age_days = -2}),
       R"({"name":"","path":"","kind":"","risky":false,"from":"","age_days":-2})"},
      {"NetListener keeps port and pid as text",
       to_json(NetListener{.name = "sshd", .port = "22", .pid = "81", .exposed = true, .risky = true}),
       R"({"name":"sshd","port":"22","pid":"81","service":"","exposed":true,"risky":true})"},
      {"HealthScore > HealthFactor",
       to_json(HealthScore{.score = 100, .grade = "Excellent", .factors = {{.key = "disk", .go = "space"}}}),
       R"({"score":100,"grade":"Excellent","factors":[{"key":"disk","label":"","status":"","detail":"","go":"space"}]})"},
      {"ProcReport > Proc", to_json(ProcReport{.cpu = {{.name = "a", .pid = "1", .value = "12.5%"}}}),
       R"({"cpu":[{"name":"a","pid":"1","value":"12.5%"}],"mem":[]})"},
      {"list of DupGroup",
       to_json(std::vector<DupGroup>{
           {.size = 7, .wasted = 7, .files = {{.path = "/a", .name = "a", .size = 7}, {.path = "/b", .name = "b", .size = 7}}}}),
       R"([{"size":7,"wasted":7,"files":[{"path":"/a","name":"a","size":7},{"path":"/b","name":"b","size":7}]}])"},
      {"DiskUsage full", to_json(DiskUsage{.total = std::numeric_limits<std::uint64_t>::max(), .percent = 255}),
       R"({"total":18446744073709551615,"free":0,"used":0,"percent":255})"},
  };
  // clang-format on
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.record;
}

// The member sizes is filled with values that are not defaults, so the test would notice if a key
// for it appeared in the output. The paths themselves are still written.
TEST(Records, CleanCatKeepsItsSizesOutOfTheJson) {
  CleanCat cat{.key = "logs", .size = 30, .count = 2, .safe = true, .paths = {"/l/a", "/l/b"}};
  // One number for each entry in paths, adding up to the category's size: 10 + 20 = 30.
  cat.sizes = {10, 20};
  EXPECT_EQ(to_json(CleanupReport{.total = 30, .categories = {cat}}),
            R"({"total":30,"categories":[{"key":"logs","label":"","description":"","size":30,)"
            R"("count":2,"safe":true,"paths":["/l/a","/l/b"],"note":""}]})");
}

// Each unequal pair differs in a single member, so an operator== that skipped that member would
// fail its line. The extra parentheses around the records are needed where an initializer contains
// commas, because the macro would otherwise split it into several arguments.
TEST(Records, EqualityComparesEveryMember) {
  EXPECT_EQ(Threat{}, Threat{});
  // An absent optional and one holding false are different values, matching the JSON, where the
  // first prints null and the second false.
  EXPECT_NE(Threat{}, (Threat{.signed_ = false}));
  EXPECT_EQ((RemovalEntry{.name = "a", .ts = 1}), (RemovalEntry{.name = "a", .ts = 1}));
  EXPECT_NE((RemovalEntry{.name = "a", .ts = 1}), (RemovalEntry{.name = "a", .ts = 2}));
  // The only difference is the file size, 1 against 2, two lists down, so equality has to descend
  // through categories and files instead of stopping at the outer members.
  EXPECT_NE((ScanResult{.categories = {{.files = {{.size = 1}}}}}),
            (ScanResult{.categories = {{.files = {{.size = 2}}}}}));
  // Both lists have one element, so comparing lengths alone would not tell them apart.
  EXPECT_NE((ProcGroup{.pids = {1}}), (ProcGroup{.pids = {2}}));
  CleanCat a{.key = "k"};
  CleanCat b{.key = "k"};
  // From here a and b differ only in a member that to_json leaves out, so they are unequal
  // although their JSON is the same. Matching JSON therefore does not prove that two CleanCat
  // values are equal.
  b.sizes = {1};
  EXPECT_NE(a, b);  // the sizes beside the paths count too
}

}  // namespace
}  // namespace kb
