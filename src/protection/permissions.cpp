/*
 * Builds two lists: the grants recorded in the user's and the system's TCC databases, and the
 * usage keys found in the Info.plist files of installed apps. For the first, each database is
 * checked, copied, opened and queried into one shared TccGrants map, which is then turned into
 * sorted records. For the second, the app folders are listed and each bundle's plist is searched
 * as text. Both keep unreadable apart from absent: an absent place is skipped, an unreadable one
 * becomes an item ahead of the sorted records.
 */
#include "protection/permissions.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/unread_places.h"

namespace kb {

namespace {

// Both queries must yield service as column 0 and client as column 1, since query_grants reads the
// rows by position whichever one prepared.
constexpr const char* kQueryAuthValue = "SELECT service, client, auth_value FROM access WHERE auth_value >= 2;";
constexpr const char* kQueryAllowed = "SELECT service, client, allowed FROM access WHERE allowed = 1;";

// The prefix of the private copies' folders.
constexpr std::string_view kTccCopyPrefix = "kbx_tcc_";

// Makes a path fit for a "file:" URI, where a raw "?" or "#" would end the path and a raw "%"
// would start an escape. Slashes stay, so "/Application Support" becomes "/Application%20Support".
std::string uri_escape(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift gives an index from 0 to 15: byte 0xC3 gives
  // 12 and 3, hence "%C3". A negative char would index outside hex.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Null means the open failed. With immutable set, SQLite skips locking and change detection, which
// is right only for a file nobody else writes, so the live database is opened with mode=ro
// instead.
std::unique_ptr<sqlite3, DbCloser> open_read_only(const std::string& path, bool immutable) {
  sqlite3* raw = nullptr;
  const std::string uri = "file:" + uri_escape(path) + (immutable ? "?immutable=1" : "?mode=ro");
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before rc is looked
  // at; otherwise the failure path would leak it.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) db.reset();
  return db;
}

std::string column_text(sqlite3_stmt* s, int i) {
  // The text is fetched before its length because sqlite3_column_bytes then counts the UTF-8 form
  // just produced. A NULL column gives an empty string, which query_grants skips.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// Adds the granted rows of an open database; false, adding nothing, when
// neither query prepares or the rows cannot be read to their end.
bool query_grants(sqlite3* db, TccGrants& grants) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, kQueryAuthValue, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    raw = nullptr;
    if (sqlite3_prepare_v2(db, kQueryAllowed, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return false;
    }
  }
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
  // Rows gather here first, so an error halfway through leaves the caller's map as it was.
  TccGrants found;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::string service(trim_white_space(column_text(stmt.get(), 0)));
    std::string client(trim_white_space(column_text(stmt.get(), 1)));
    if (!service.empty() && !client.empty()) found[std::move(client)].insert(std::move(service));
  }
  // The loop also ends on errors such as a busy or corrupt database; only SQLITE_DONE proves that
  // the rows were read to the end.
  if (rc != SQLITE_DONE) return false;
  // merge moves over the services the client does not have yet; duplicates stay behind in found
  // and go with it.
  for (auto& [client, services] : found) grants[client].merge(services);
  return true;
}

// Why a database that is there could not be read, as an item says it and
// as the command's failure.
std::string unread_reason(const TccUnread& u) {
  const std::string shown = shown_path(u.path);
  return u.err != 0 ? cant_be_read_text(shown, u.err) : shown + std::string(kNotATccDb);
}

std::string unread_failure(const TccUnread& u) {
  const std::string shown = shown_path(u.path);
  return u.err != 0 ? couldnt_read_text(shown, u.err)
                    : "Couldn't read " + shown + " \u2014 it could not be read as a privacy database.";
}

// The failure of granted_permissions when it could read none of its
// databases: UnreadPlaces' words for places that could not be opened
// ("Couldn't read ~/A and /B — … them."), else the first place's.
std::string nothing_read_failure(const std::vector<TccUnread>& unread) {
  // The list must not be empty, as front() is used. UnreadPlaces words only system errors, so a
  // single entry with err 0 makes the first entry's own message stand for all.
  UnreadPlaces places;
  for (const auto& u : unread)
    if (u.err == 0) return unread_failure(unread.front());
  for (const auto& u : unread) places.note(u.path, u.err);
  const std::string failure = places.failure();
  return failure.empty() ? unread_failure(unread.front()) : failure;
}

// The short name to show: a path gives its last component, anything else the text after its last
// dot, so "com.example.Notes" gives "Notes". Text without a dot is kept whole.
std::string client_name(std::string_view client) {
  if (client.starts_with('/')) {
    auto last = last_component(client);
    return std::string(last ? *last : client);
  }
  const std::size_t dot = client.rfind('.');
  return std::string(dot == std::string_view::npos ? client : client.substr(dot + 1));
}

}  // namespace

TccCopy::TccCopy(const std::string& source) {
  const std::string temp = temp_folder();
  (void)sys::remove_stale_temps_in(temp, kTccCopyPrefix);
  auto made = sys::make_temp_dir(temp, kTccCopyPrefix, '_');
  if (!made) return;
  // Set before the file is created, so that remove() can clear the folder if a later step fails.
  folder_ = std::move(*made);
  path_ = join_path(folder_, "TCC.db");
  // O_EXCL with O_NOFOLLOW refuses a file or link already at that name instead of writing through
  // it.
  auto fd = sys::open(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  auto bytes = sys::read_file(source);
  if (!fd || !bytes || !sys::write_all(fd->get(), *bytes)) remove();
}

TccCopy::~TccCopy() { remove(); }

// The file goes first because a folder must be empty to be removed. Clearing both strings makes a
// second call do nothing, as when the destructor runs after a failed copy, and leaves path() empty
// as the sign of failure.
void TccCopy::remove() {
  if (folder_.empty()) return;
  (void)sys::remove_file(path_);
  (void)sys::remove_dir(folder_);
  folder_.clear();
  path_.clear();
}

std::expected<bool, TccUnread> read_tcc_db(const std::string& db_path, TccGrants& grants) {
  auto st = sys::stat(db_path, true);
  if (!st) {
    if (nothing_there(st.error())) return false;
    return std::unexpected(TccUnread{db_path, st.error()});
  }
  if (!S_ISREG(st->st_mode)) return std::unexpected(TccUnread{db_path, 0});  // a FIFO would block the read for ever
  TccCopy copy(db_path);
  if (copy.path().empty()) {
    // Why the copy could not be made, when it is the database that cannot
    // be opened.
    if (auto fd = sys::open_regular(db_path); !fd) return std::unexpected(TccUnread{db_path, fd.error()});
  }
  // db is declared after copy and so destroyed before it: the connection closes before its file
  // and folder are removed.
  auto db = copy.path().empty() ? open_read_only(db_path, false) : open_read_only(copy.path(), true);
  if (!db || !query_grants(db.get(), grants)) return std::unexpected(TccUnread{db_path, 0});
  return true;
}

std::vector<GrantedApp> granted_apps(const TccGrants& grants) {
  std::vector<GrantedApp> out;
  for (const auto& [client, ids] : grants) {
    std::set<std::string> names;
    bool sensitive = false;
    for (const auto& id : ids) {
      // Services not in TCC_SERVICES are passed over, and a client left with no known service
      // gives no record.
      auto it = std::find_if(TCC_SERVICES.begin(), TCC_SERVICES.end(), [&](const TccService& s) { return s.id == id; });
      if (it == TCC_SERVICES.end()) continue;
      names.insert(std::string(it->name));
      sensitive = sensitive || it->sensitive;
    }
    if (names.empty()) continue;
    const std::string text = utf8_lossy(client);
    out.push_back({text, client_name(text), std::vector<std::string>(names.begin(), names.end()), sensitive});
  }
  // Ties keep the key order of the map only because the sort is stable. A sensitive app with one
  // service still comes before one with three that are not sensitive.
  std::stable_sort(out.begin(), out.end(), [](const GrantedApp& a, const GrantedApp& b) {
    if (a.sensitive != b.sensitive) return a.sensitive;
    if (a.services.size() != b.services.size()) return a.services.size() > b.services.size();
    return lower_utf8(a.name) < lower_utf8(b.name);
  });
  return out;
}

std::expected<std::vector<GrantedApp>, std::string> granted_permissions() {
  TccGrants grants;
  std::vector<std::string> dbs;
  if (auto home = home_dir()) dbs.push_back(join_path(*home, "Library/Application Support/com.apple.TCC/TCC.db"));
  dbs.push_back(sys_path("/Library/Application Support/com.apple.TCC/TCC.db"));
  bool read = false;
  std::vector<TccUnread> unread;
  for (const auto& db : dbs) {
    // Both databases fill the same map, so a client granted Camera in one and Full Disk Access in
    // the other becomes one record with two services.
    auto r = read_tcc_db(db, grants);
    if (!r)
      unread.push_back(std::move(r.error()));
    else
      read = read || *r;
  }
  // read is true once a database was read, even if it held no grants. One unreadable and one
  // absent database fail here, one unreadable and one read give a list, and two absent ones give
  // an empty list.
  if (!unread.empty() && !read) return std::unexpected(nothing_read_failure(unread));
  std::vector<GrantedApp> out;
  for (const auto& u : unread) {
    const std::string client = utf8_lossy(u.path);
    out.push_back({client, client_name(client), {couldnt_check(unread_reason(u))}, false});
  }
  for (auto& app : granted_apps(grants)) out.push_back(std::move(app));
  return out;
}

std::expected<std::vector<AppPerm>, std::string> app_permissions() {
  std::vector<AppPerm> out, unchecked;
  UnreadPlaces unread;
  for (const auto& folder : app_roots()) {
    for (const auto& e : unread.list(folder)) {
      if (extension(e.name) != "app") continue;
      const std::string path = join_path(folder, e.name);
      const std::string plist = join_path(path, "Contents/Info.plist");
      auto bytes = sys::read_file(plist);
      if (!bytes) {
        // A bundle without an Info.plist is skipped silently; any other read error is kept in
        // unchecked, so the app is not taken for one that declares nothing.
        if (!nothing_there(bytes.error()))
          unchecked.push_back({utf8_lossy(file_stem(e.name)),
                               utf8_lossy(path),
                               {couldnt_check(cant_be_read_text(shown_path(plist), bytes.error()))}});
        continue;
      }
      const std::string text = utf8_lossy(*bytes);
      std::vector<std::string> perms;
      for (const auto& k : USAGE_KEYS) {
        // The plist is not parsed: the key names are plain ASCII and appear as such in both XML
        // and binary lists. A match anywhere in the file counts.
        if (!text.contains(k.key)) continue;
        // Two location keys share the label "Location"; listing it twice would also inflate the
        // count used for sorting.
        if (std::find(perms.begin(), perms.end(), k.label) == perms.end()) perms.emplace_back(k.label);
      }
      if (perms.empty()) continue;
      out.push_back({utf8_lossy(file_stem(e.name)), utf8_lossy(path), std::move(perms)});
    }
  }
  // Only app folders are noted in unread, so unreadable plists alone do not cause this failure.
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(), [](const AppPerm& a, const AppPerm& b) {
    if (a.perms.size() != b.perms.size()) return a.perms.size() > b.perms.size();
    // Names compare by bytes here, unlike in granted_apps, so "Zed" comes before "alpha".
    return a.name < b.name;
  });
  // What could not be read comes first: the page shows the head of the list.
  std::vector<AppPerm> answer;
  for (const auto& place : unread.places()) {
    const std::string shown = shown_path(place.path);
    answer.push_back({shown, utf8_lossy(place.path), {couldnt_check(cant_be_read_text(shown, place.err))}});
  }
  for (auto& a : unchecked) answer.push_back(std::move(a));
  for (auto& a : out) answer.push_back(std::move(a));
  return answer;
}

}  // namespace kb
