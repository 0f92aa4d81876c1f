/*
 * Keeps command rows in buckets indexed by name length. A lookup picks the bucket, then compares
 * bytes; dispatch_command moves the call into the handler it finds. Add all rows before keeping
 * pointers from find or rows, because a later add may reallocate a bucket.
 */
#include "commands/table.h"

#include <cstring>
#include <stdexcept>

namespace kb {

void Table::add(Command c) {
  const std::size_t n = c.name.size();
  if (n < kMinName || n > kMaxName) throw std::logic_error("command name of bad length: " + std::string(c.name));
  if (find(c.name)) throw std::logic_error("command registered twice: " + std::string(c.name));
  by_len_[n].push_back(std::move(c));
  ++count_;
}

const std::vector<Command>& Table::by_length(std::size_t n) const {
  static const std::vector<Command> none;
  return n < kMinName || n > kMaxName ? none : by_len_[n];
}

const Command* Table::find(std::string_view name) const {
  const std::size_t n = name.size();
  if (n < kMinName || n > kMaxName) return nullptr;
  for (const Command& c : by_len_[n]) {
    // Every name in this bucket has exactly n bytes, so comparing n bytes decides equality.
    if (std::memcmp(c.name.data(), name.data(), n) == 0) return &c;
  }
  return nullptr;
}

// Rows come out by name length, then in registration order.
std::vector<const Command*> Table::rows() const {
  std::vector<const Command*> out;
  for (const auto& group : by_len_)
    for (const auto& c : group) out.push_back(&c);
  return out;
}

bool dispatch_command(const Table& table, Call& call) {
  const Command* c = table.find(call.name);
  if (!c) return false;
  c->handler(std::move(call));
  return true;
}

std::string not_found_message(std::string_view name) {
  std::string m = "Command ";
  m += name;
  m += " not found";
  return m;
}

}  // namespace kb
