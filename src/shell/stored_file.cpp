/*
 * Reads and replaces one small file whole, reporting failures as values.
 */
#include "shell/stored_file.h"

#include <cerrno>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"

namespace kb {

StoredFile::Contents StoredFile::Session::read() const {
  Contents out;
  auto path = file_.path_();
  if (!path) return out;
  auto text = sys::read_file(*path);
  if (!text) {
    // Only ENOENT counts as no file; another error, such as EACCES, sets refused, so the caller
    // can tell it from a first run.
    out.refused = text.error() != ENOENT;
    return out;
  }
  out.found = true;
  out.text = std::move(*text);
  return out;
}

std::expected<void, std::string> StoredFile::Session::write(std::string_view text, bool keep_old) const {
  auto path = file_.path_();
  if (!path) return std::unexpected(std::string("No home directory"));
  // The folder must exist before the write; a bare file name has none to make.
  if (auto dir = parent_path(*path); dir && !dir->empty()) {
    if (auto made = sys::make_dirs(std::string(*dir)); !made) return std::unexpected(os_error(made.error()));
  }
  const std::string kept = *path + ".unreadable";
  if (auto w = sys::write_file_atomic(*path, text, keep_old ? &kept : nullptr); !w)
    return std::unexpected(os_error(w.error()));
  return {};
}

}  // namespace kb
