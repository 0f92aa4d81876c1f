// The registered command rows against the command list the page relies on:
// name, mode, argument keys, types and defaults.
#include <gtest/gtest.h>

#include <map>

#include "app/commands.h"
#include "commands/table.h"

namespace kb {
namespace {

// Pins the registered command table to a hand-written list, so that a change to a command's name,
// mode or arguments fails until the list is changed with it. Each Row holds one expected command,
// and expected_rows() builds the full list once. The first test indexes that list by name, walks
// the registered rows and looks each one up, then compares the totals. The second test does not
// use the list: it checks the spelling of the registered names alone, so a badly formed name fails
// even when both sides agree on it.
struct Row {
  // A view, not a copy: it is filled from string literals, which live as long as the program, so
  // the rows and the map keys made from them cannot dangle.
  std::string_view name;
  Mode mode;
  // Order counts, because vectors compare element by element: log_error with message before
  // context would not match. The third value of an entry is the default. Here only the opt_u32
  // arguments carry one, such as 10 for threshold and 160 for max; the others hold nullopt.
  std::vector<ArgSpec> args;
};

// The list is a function-local static, built on the first call and returned by reference. Callers
// may therefore keep pointers to its rows after the call, as the map in the first test does.
// Returning it by value would leave those pointers dangling.
const std::vector<Row>& expected_rows() {
  // clang-format off
  static const std::vector<Row> rows = {
    {"access_status", Mode::quick, {}},
    {"app_info", Mode::quick, {}},
    {"common_dirs", Mode::quick, {}},
    {"disk_usage", Mode::long_running, {}},
    {"log_error", Mode::quick, {{"context", ArgType::text, std::nullopt}, {"message", ArgType::text, std::nullopt}}},
    {"notify", Mode::quick, {{"title", ArgType::text, std::nullopt}, {"body", ArgType::text, std::nullopt}}},
    {"open_disk_access_settings", Mode::quick, {}},
    {"relaunch", Mode::quick, {}},
    {"reveal_path", Mode::quick, {{"path", ArgType::text, std::nullopt}}},
    {"begin_scan", Mode::quick, {}},
    {"cancel_scan", Mode::quick, {}},
    {"is_windows", Mode::quick, {}},
    {"realtime_monitor_status", Mode::quick, {}},
    {"scan_progress", Mode::quick, {}},
    {"set_realtime_monitor", Mode::quick, {{"enabled", ArgType::boolean, std::nullopt}}},
    {"add_exclusion", Mode::quick, {{"path", ArgType::text, std::nullopt}}},
    {"auto_empty_trash_status", Mode::long_running, {}},
    {"cleanup_history", Mode::long_running, {}},
    {"clear_removals", Mode::long_running, {}},
    {"delete_paths", Mode::long_running, {{"paths", ArgType::list_text, std::nullopt}}},
    {"disable_weekly_check", Mode::long_running, {}},
    {"disable_weekly_cleanup", Mode::long_running, {}},
    {"empty_trash", Mode::long_running, {}},
    {"enable_weekly_check", Mode::long_running, {}},
    {"enable_weekly_cleanup", Mode::long_running, {}},
    {"get_exclusions", Mode::quick, {}},
    {"move_to_trash", Mode::long_running, {{"paths", ArgType::list_text, std::nullopt}}},
    {"privacy_traces", Mode::long_running, {}},
    {"recent_removals", Mode::long_running, {}},
    {"reclaimable_summary", Mode::long_running, {}},
    {"record_cleanup", Mode::long_running, {{"bytes", ArgType::u64, std::nullopt}}},
    {"refresh_tray_reclaimable", Mode::long_running, {}},
    {"remove_exclusion", Mode::quick, {{"path", ArgType::text, std::nullopt}}},
    {"restore_removals", Mode::long_running, {{"trashed", ArgType::list_text, std::nullopt}}},
    {"scan_cleanup", Mode::long_running, {}},
    {"scan_dev_junk", Mode::long_running, {}},
    {"scan_privacy", Mode::long_running, {}},
    {"scan_system_junk", Mode::long_running, {}},
    {"set_auto_empty_trash", Mode::long_running, {{"enable", ArgType::boolean, std::nullopt}}},
    {"trash_info", Mode::long_running, {}},
    {"trash_items", Mode::long_running, {}},
    {"trash_size", Mode::long_running, {}},
    {"weekly_check_status", Mode::quick, {}},
    {"weekly_cleanup_status", Mode::quick, {}},
    {"find_duplicates", Mode::long_running, {{"path", ArgType::text, std::nullopt}}},
    {"find_similar_images", Mode::long_running, {{"path", ArgType::text, std::nullopt}, {"threshold", ArgType::opt_u32, 10u}}},
    {"folder_sizes", Mode::long_running, {{"path", ArgType::text, std::nullopt}}},
    {"image_dims", Mode::long_running, {{"path", ArgType::text, std::nullopt}}},
    {"image_thumb", Mode::long_running, {{"path", ArgType::text, std::nullopt}, {"max", ArgType::opt_u32, 160u}}},
    {"mail_attachments", Mode::long_running, {}},
    {"scan_folder", Mode::long_running, {{"path", ArgType::text, std::nullopt}}},
    {"scan_personal_duplicates", Mode::long_running, {}},
    {"scan_personal_similar", Mode::long_running, {}},
    {"storage_breakdown", Mode::long_running, {}},
    {"adblock_set", Mode::long_running, {{"enable", ArgType::boolean, std::nullopt}}},
    {"adblock_status", Mode::quick, {}},
    {"app_permissions", Mode::long_running, {}},
    {"app_trust", Mode::long_running, {}},
    {"browser_extensions", Mode::long_running, {}},
    {"granted_permissions", Mode::long_running, {}},
    {"harden", Mode::long_running, {{"keys", ArgType::list_text, std::nullopt}}},
    {"install_clamav", Mode::long_running, {}},
    {"integrity_audit", Mode::long_running, {}},
    {"malware_scan", Mode::long_running, {{"path", ArgType::text, std::nullopt}}},
    {"malware_status", Mode::long_running, {}},
    {"network_listeners", Mode::long_running, {}},
    {"open_security_settings", Mode::quick, {{"pane", ArgType::text, std::nullopt}}},
    {"persistence_audit", Mode::long_running, {}},
    {"quarantine_scan", Mode::long_running, {}},
    {"recent_downloads", Mode::long_running, {}},
    {"save_security_report", Mode::quick, {{"html", ArgType::text, std::nullopt}}},
    {"scan_threats", Mode::long_running, {}},
    {"script_persistence", Mode::long_running, {}},
    {"security_checkup", Mode::long_running, {}},
    {"sharing_audit", Mode::long_running, {}},
    {"system_extensions", Mode::long_running, {}},
    {"system_hijacks", Mode::long_running, {}},
    {"timemachine_audit", Mode::long_running, {}},
    {"wifi_audit", Mode::long_running, {}},
    {"app_leftovers", Mode::long_running, {{"appPath", ArgType::text, std::nullopt}, {"bundleId", ArgType::text, std::nullopt}, {"name", ArgType::text, std::nullopt}}},
    {"clean_registry_orphans", Mode::long_running, {{"keys", ArgType::list_text, std::nullopt}}},
    {"clean_win_updates", Mode::long_running, {}},
    {"delete_simulators", Mode::long_running, {{"udids", ArgType::list_text, std::nullopt}}},
    {"disable_startup_item", Mode::long_running, {{"kind", ArgType::text, std::nullopt}, {"name", ArgType::text, std::nullopt}, {"path", ArgType::text, std::nullopt}}},
    {"find_orphans", Mode::long_running, {}},
    {"list_apps", Mode::long_running, {}},
    {"list_ios_backups", Mode::long_running, {}},
    {"list_simulators", Mode::long_running, {}},
    {"list_startup_items", Mode::long_running, {}},
    {"open_system_updater", Mode::quick, {}},
    {"scan_registry_orphans", Mode::long_running, {}},
    {"set_startup_enabled", Mode::long_running, {{"kind", ArgType::text, std::nullopt}, {"id", ArgType::text, std::nullopt}, {"enable", ArgType::boolean, std::nullopt}}},
    {"software_updates", Mode::long_running, {}},
    {"startup_entries", Mode::long_running, {}},
    {"system_updates", Mode::long_running, {}},
    {"uninstall_windows_app", Mode::long_running, {{"id", ArgType::text, std::nullopt}}},
    {"update_software", Mode::long_running, {{"id", ArgType::text, std::nullopt}, {"manager", ArgType::text, std::nullopt}}},
    {"win_component_cleanup", Mode::long_running, {}},
    {"win_maint_status", Mode::long_running, {}},
    {"wipe_free_space", Mode::long_running, {}},
    {"focus_quit", Mode::long_running, {{"pids", ArgType::list_u32, std::nullopt}}},
    {"focus_state", Mode::long_running, {}},
    {"force_quit", Mode::long_running, {{"pids", ArgType::list_u32, std::nullopt}}},
    {"health_score", Mode::long_running, {}},
    {"memory_status", Mode::long_running, {}},
    {"run_smart_care", Mode::long_running, {{"duplicatePaths", ArgType::list_text, std::nullopt}}},
    {"run_tool", Mode::long_running, {{"id", ArgType::text, std::nullopt}}},
    {"system_monitor", Mode::long_running, {}},
    {"top_processes", Mode::long_running, {}},
    {"uptime_info", Mode::long_running, {}},
  };
  // clang-format on
  return rows;
}

TEST(CommandTable, RegisteredRowsMatchTheList) {
  std::map<std::string_view, const Row*> want;
  // Assignment through the index lets a later row replace an earlier one of the same name, so a
  // name listed twice takes up one entry.
  for (const Row& r : expected_rows()) want[r.name] = &r;
  // Checks the list itself before it is used to judge the table. If one of the 110 rows repeated
  // another's name, the map would hold 109 entries and the test would stop here. Adding or
  // removing a command means changing this number too.
  ASSERT_EQ(want.size(), 110u);

  const Table& t = command_table();
  std::size_t quick = 0;
  // Walking the registered rows finds commands the list does not know. A listed command that was
  // never registered is not met in this loop; it shows up in the size comparison below.
  for (const Command* c : t.rows()) {
    auto it = want.find(c->name);
    // ASSERT rather than EXPECT, because it leaves the test at once: the next lines dereference
    // the iterator, which must not happen at end().
    ASSERT_NE(it, want.end()) << "unexpected command " << c->name;
    // EXPECT lets the loop go on, so one run reports every row that differs, each with its command
    // name.
    EXPECT_EQ(c->mode, it->second->mode) << c->name;
    EXPECT_EQ(c->args, it->second->args) << c->name;
    // The comparison adds 1 for a quick command and 0 for any other. The total guards against a
    // mode changed in both the table and the list: the row checks would still agree, but the count
    // would move away from 23.
    quick += c->mode == Mode::quick;
  }
  // Every row is there once: a dropped or doubled row fails here.
  EXPECT_EQ(t.size(), want.size());
  // The weekly switches run launchctl, so they are tasks, not quick.
  EXPECT_EQ(quick, 23u);
}

TEST(CommandTable, NamesAreSnakeCaseOfSixToTwentyFive) {
  const std::vector<const Command*> rows = command_table().rows();
  // Without this an empty table would pass, since the loop would have nothing to check.
  ASSERT_FALSE(rows.empty());
  for (const Command* c : rows) {
    const std::string_view name = c->name;
    // Both bounds are inclusive and met by names in the list: notify and harden have 6 characters,
    // open_disk_access_settings has 25. A longer or shorter new name needs the bound and the
    // test's name changed together.
    EXPECT_GE(name.size(), 6u);
    EXPECT_LE(name.size(), 25u);
    // The character check below accepts an underscore anywhere, so the ends are tested separately:
    // _notify would pass that check but fails here.
    EXPECT_TRUE(name.front() != '_' && name.back() != '_') << name;
    // Digits and capitals fail as well as punctuation. Plain range comparisons keep the result
    // independent of the locale.
    for (char ch : name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << name;
  }
}

}  // namespace
}  // namespace kb
