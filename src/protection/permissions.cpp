#include "protection/permissions.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/sys_path.h"

namespace kb {

namespace {

constexpr const char* kQueryAuthValue = "SELECT service, client, auth_value FROM access WHERE auth_value >= 2;";
constexpr const char* kQueryAllowed = "SELECT service, client, allowed FROM access WHERE allowed = 1;";

// The prefix of the private copies' folders.
constexpr std::string_view kTccCopyPrefix = "kbx_tcc_";

std::string uri_escape(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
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

std::unique_ptr<sqlite3, DbCloser> open_read_only(const std::string& path, bool immutable) {
  sqlite3* raw = nullptr;
  const std::string uri = "file:" + uri_escape(path) + (immutable ? "?immutable=1" : "?mode=ro");
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) db.reset();
  return db;
}

std::string column_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The granted rows of an open database; nothing when neither query
// prepares or the rows cannot be read to their end.
void query_grants(sqlite3* db, TccGrants& grants) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, kQueryAuthValue, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    raw = nullptr;
    if (sqlite3_prepare_v2(db, kQueryAllowed, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return;
    }
  }
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
  TccGrants found;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::string service(trim_white_space(column_text(stmt.get(), 0)));
    std::string client(trim_white_space(column_text(stmt.get(), 1)));
    if (!service.empty() && !client.empty()) found[std::move(client)].insert(std::move(service));
  }
  if (rc != SQLITE_DONE) return;
  for (auto& [client, services] : found) grants[client].merge(services);
}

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
  folder_ = std::move(*made);
  path_ = join_path(folder_, "TCC.db");
  auto fd = sys::open(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  auto bytes = sys::read_file(source);
  if (!fd || !bytes || !sys::write_all(fd->get(), *bytes)) remove();
}

TccCopy::~TccCopy() { remove(); }

void TccCopy::remove() {
  if (folder_.empty()) return;
  (void)sys::remove_file(path_);
  (void)sys::remove_dir(folder_);
  folder_.clear();
  path_.clear();
}

void read_tcc_db(const std::string& db_path, TccGrants& grants) {
  if (!sys::is_regular(db_path, true)) return;  // a FIFO would block the read for ever
  TccCopy copy(db_path);
  auto db = copy.path().empty() ? open_read_only(db_path, false) : open_read_only(copy.path(), true);
  if (db) query_grants(db.get(), grants);
}

std::vector<GrantedApp> granted_apps(const TccGrants& grants) {
  std::vector<GrantedApp> out;
  for (const auto& [client, ids] : grants) {
    std::set<std::string> names;
    bool sensitive = false;
    for (const auto& id : ids) {
      auto it = std::find_if(TCC_SERVICES.begin(), TCC_SERVICES.end(), [&](const TccService& s) { return s.id == id; });
      if (it == TCC_SERVICES.end()) continue;
      names.insert(std::string(it->name));
      sensitive = sensitive || it->sensitive;
    }
    if (names.empty()) continue;
    const std::string text = utf8_lossy(client);
    out.push_back({text, client_name(text), std::vector<std::string>(names.begin(), names.end()), sensitive});
  }
  std::stable_sort(out.begin(), out.end(), [](const GrantedApp& a, const GrantedApp& b) {
    if (a.sensitive != b.sensitive) return a.sensitive;
    if (a.services.size() != b.services.size()) return a.services.size() > b.services.size();
    return lower_utf8(a.name) < lower_utf8(b.name);
  });
  return out;
}

std::vector<GrantedApp> granted_permissions() {
  TccGrants grants;
  if (auto home = home_dir()) read_tcc_db(join_path(*home, "Library/Application Support/com.apple.TCC/TCC.db"), grants);
  read_tcc_db(sys_path("/Library/Application Support/com.apple.TCC/TCC.db"), grants);
  return granted_apps(grants);
}

std::vector<AppPerm> app_permissions() {
  std::vector<AppPerm> out;
  for (const auto& folder : app_roots()) {
    auto entries = sys::list_dir(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (extension(e.name) != "app") continue;
      const std::string path = join_path(folder, e.name);
      auto bytes = sys::read_file(join_path(path, "Contents/Info.plist"));
      if (!bytes) continue;
      const std::string text = utf8_lossy(*bytes);
      std::vector<std::string> perms;
      for (const auto& k : USAGE_KEYS) {
        if (!text.contains(k.key)) continue;
        if (std::find(perms.begin(), perms.end(), k.label) == perms.end()) perms.emplace_back(k.label);
      }
      if (perms.empty()) continue;
      out.push_back({utf8_lossy(file_stem(e.name)), utf8_lossy(path), std::move(perms)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AppPerm& a, const AppPerm& b) {
    if (a.perms.size() != b.perms.size()) return a.perms.size() > b.perms.size();
    return a.name < b.name;
  });
  return out;
}

}  // namespace kb
