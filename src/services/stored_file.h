// The small files of the application support folder that each operation
// reads, changes and writes back whole (the undo journal, the freed-space
// history, the protected folders, ...).
//
// A StoredFile owns its lock: an operation opens a session, which holds the
// lock from its read to its write, so two operations on the same file never
// interleave. The lock is both a mutex of this process and an advisory flock
// on "<path>.lock" beside the file, so that other processes sharing the
// file (keelbrix-call, a second instance, the test bridge) take turns too.
// Writes are atomic (sys::write_file_atomic): a reader sees the old text or
// the new one, never a part, so a session that only reads takes no flock.
// Folders missing above the file are made on write, and temporary files that
// killed writers left behind are removed first.
//
//   StoredFile g_file(removals_path);      // the path is asked on each use
//   auto s = g_file.session();
//   auto got = s.read();                   // {text, found, refused, error}
//   ...change got.text...
//   s.write(text, got.refused);            // a refused file is kept aside
//
// StoredList<T> is the same for a file that holds a JSON list of records read
// with a strict reader.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/unique_fd.h"

namespace kb {

class StoredFile {
 public:
  // The file's path; none (no home folder) makes every read empty and every
  // write fail with "No home directory".
  using PathFn = std::optional<std::string> (*)();

  explicit StoredFile(PathFn path) : path_(path) {}
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;

  // What a read found.
  struct Contents {
    std::string text;      // "" when there is no file (or no path)
    bool found = false;    // a file was there and was read
    bool refused = false;  // a file was there but could not be read
    int error = 0;         // the errno when refused: EISDIR for a folder,
                           // EINVAL for a pipe or a device
    std::string path;      // the path read ("" without one)
  };

  // How many copies of refused files are kept beside the file at most.
  static constexpr int kKeptCopies = 5;

  enum class Access {
    read,    // reads only: no flock (a reader sees a whole file anyway)
    update,  // reads, then writes: holds the flock from read to write
  };

  class Session {
   public:
    // The whole file; a missing file or no path is the empty text.
    Contents read() const;
    // Replaces the file with text. With keep_old (the owner refused what
    // was there), the old file is first kept as "<path>.unreadable.<n>",
    // numbered after the copies already there (never replacing one), and
    // only the newest kKeptCopies copies are kept. The error is the system
    // error's text.
    std::expected<void, std::string> write(std::string_view text, bool keep_old) const;

   private:
    friend class StoredFile;
    Session(const StoredFile& f, Access a);
    const StoredFile& file_;
    std::unique_lock<std::mutex> lock_;
    UniqueFd flock_;
  };

  // Holds the file's lock until the session goes.
  Session session(Access a = Access::update) const { return Session(*this, a); }

 private:
  PathFn path_;
  mutable std::mutex mu_;
};

// A stored JSON list of records. A refused text (the strict reader said no)
// reads as the empty list, and the next write keeps that file aside.
template <class T>
class StoredList {
  struct Loaded {
    std::vector<T> list;
    bool refused = false;
  };

 public:
  using Reader = std::expected<std::vector<T>, std::string> (*)(std::string_view);

  StoredList(StoredFile::PathFn path, Reader read) : file_(path), read_(read) {}

  std::vector<T> load() const {
    auto s = file_.session(StoredFile::Access::read);
    return take(s).list;
  }

  // Replaces the list (a refused file is overwritten). Write failures are
  // not reported: the owners of these lists carry on without them.
  void save(const std::vector<T>& list) const { (void)file_.session().write(to_json(list), false); }

  // One read-change-write: change(list) edits the list in place and may
  // return a value, which update passes on. The list is written back after.
  template <class F>
  decltype(auto) update(F&& change) const {
    if constexpr (std::is_void_v<std::invoke_result_t<F, std::vector<T>&>>) {
      (void)update_checked(std::forward<F>(change));
    } else {
      return update_checked(std::forward<F>(change)).first;
    }
  }

  // A read-change-write that may write the list more than once while it
  // holds the lock: a caller that must have its change on the disk before it
  // acts (and again after) writes at each step, and no other operation on
  // the file comes in between.
  //
  //   auto tx = g_list.transaction();
  //   tx.list().insert(...);
  //   tx.write();            // on the disk before the action
  class Transaction {
   public:
    std::vector<T>& list() { return got_.list; }
    // Writes the list, or only its first limit records. A refused file is
    // kept aside by the first write only.
    std::expected<void, std::string> write(std::size_t limit = static_cast<std::size_t>(-1)) {
      auto w = limit < got_.list.size()
                   ? s_.write(to_json(std::vector<T>(got_.list.begin(), got_.list.begin() + limit)), got_.refused)
                   : s_.write(to_json(got_.list), got_.refused);
      if (w) got_.refused = false;
      return w;
    }

   private:
    friend class StoredList;
    explicit Transaction(const StoredList& owner) : s_(owner.file_.session()), got_(owner.take(s_)) {}
    StoredFile::Session s_;
    Loaded got_;
  };

  Transaction transaction() const { return Transaction(*this); }

  // The same, also giving the write's outcome (the system error's text when
  // the list could not be written back): {value, written} or just written
  // when change returns nothing.
  template <class F>
  auto update_checked(F&& change) const {
    auto s = file_.session();
    Loaded got = take(s);
    if constexpr (std::is_void_v<std::invoke_result_t<F, std::vector<T>&>>) {
      change(got.list);
      return s.write(to_json(got.list), got.refused);
    } else {
      auto r = change(got.list);
      auto w = s.write(to_json(got.list), got.refused);
      return std::pair<decltype(r), std::expected<void, std::string>>(std::move(r), std::move(w));
    }
  }

 private:
  Loaded take(const StoredFile::Session& s) const {
    Loaded out;
    auto c = s.read();
    if (c.refused) {
      out.refused = true;
      return out;
    }
    if (!c.found) return out;
    auto list = read_(c.text);
    if (!list) {
      out.refused = true;
      return out;
    }
    out.list = std::move(*list);
    return out;
  }

  StoredFile file_;
  Reader read_;
};

}  // namespace kb
