// The command table and the two shapes of a command.
//
// A row names the command, its mode, its arguments (read in order; the first
// failure is answered) and its work. The work is a plain function of the
// arguments' values, optionally taking the AppHandle first. It returns its
// result (encoded as JSON), std::expected<Result, std::string> when it can
// fail with a message, or NoAnswer when it leaves the call unanswered on
// purpose (a restart).
//
//   t.quick("set_realtime_monitor", set_realtime_monitor, Arg<bool>{"enabled"});
//   t.long_("image_thumb", image_thumb_impl, Arg<std::string>{"path"}, OptU32{"max", 160});
//
// Quick work runs inside the handler on the calling (event-loop) thread.
// Long work runs as a task on a pool thread of its own: the task reads the
// arguments, runs an optional shortcut, then the work, and answers from there.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "commands/args.h"
#include "commands/call.h"
#include "commands/task.h"
// AppHandle (shell/shell.h) is only passed through by reference here.

namespace kb {

enum class Mode { quick, long_running };

// Returned by work that answers nothing because the program restarts.
struct NoAnswer {};

struct Command {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
  std::function<void(Call&&)> handler;
};

class Table {
 public:
  static constexpr std::size_t kMinName = 6, kMaxName = 25;

  // Adds a row. Names must be 6 to 25 bytes and distinct (checked, throws
  // std::logic_error: a table that breaks this is a programming error).
  void add(Command c);

  template <class Work, class... A>
  void quick(std::string_view name, Work work, A... args);

  template <class Work, class... A>
  void long_(std::string_view name, Work work, A... args);

  // A long command with a shortcut: after reading the arguments the task
  // calls pre(args...); when it gives an answer, that is the answer and the
  // work never starts.
  template <class Pre, class Work, class... A>
  void long_with_shortcut(std::string_view name, Pre pre, Work work, A... args);

  // The rows of one name length (empty outside 6..25).
  const std::vector<Command>& by_length(std::size_t n) const;
  const Command* find(std::string_view name) const;
  std::vector<const Command*> rows() const;
  std::size_t size() const { return count_; }

 private:
  std::array<std::vector<Command>, kMaxName + 1> by_len_;
  std::size_t count_ = 0;
};

// Looks the call's command up by its exact name and hands the call over
// (handled: true, the call has been moved from). Otherwise the call is left
// untouched with the caller, which answers it (not handled: false).
bool dispatch_command(const Table& table, Call& call);

// "Command <name> not found"
std::string not_found_message(std::string_view name);

// ---------------------------------------------------------------------------
namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class A>
auto read_one(nlohmann::json& args, std::string_view name, const A& a) {
  return read_arg(args, name, a);
}

// Reads the arguments in table order; the first failure is the answer.
template <class... A>
auto read_all(nlohmann::json& args, std::string_view name, const A&... specs)
    -> std::expected<std::tuple<typename decltype(read_one(args, name, specs))::value_type...>, std::string> {
  std::tuple<std::optional<typename decltype(read_one(args, name, specs))::value_type>...> vals;
  std::string error;
  bool failed = false;
  auto step = [&](auto& slot, const auto& spec) {
    if (failed) return;
    auto r = read_one(args, name, spec);
    if (!r) {
      failed = true;
      error = std::move(r.error());
      return;
    }
    slot = std::move(*r);
  };
  std::apply([&](auto&... slot) { (step(slot, specs), ...); }, vals);
  if (failed) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple{std::move(*slot)...}; }, vals);
}

// Runs the work with the values and turns its result into an answer. A
// NoAnswer result releases the responder.
template <class Work, class Tuple>
void run_and_answer(Work& work, Tuple&& values, Call& call) {
  auto result = std::apply(
      [&](auto&&... v) -> decltype(auto) {
        if constexpr (std::is_invocable_v<Work&, AppHandle&, decltype(v)...>) {
          if (!call.app) throw std::logic_error("this command needs the application handle");
          return work(*call.app, std::move(v)...);
        } else {
          return work(std::move(v)...);
        }
      },
      std::forward<Tuple>(values));
  using R = decltype(result);
  if constexpr (std::is_same_v<R, NoAnswer>) {
    call.responder.release();
  } else if constexpr (is_expected<R>::value) {
    if (result) {
      if constexpr (std::is_void_v<typename R::value_type>) {
        call.responder.ok("null");
      } else {
        call.responder.ok(to_json(*result));
      }
    } else {
      call.responder.err(std::move(result.error()));
    }
  } else {
    call.responder.ok(to_json(result));
  }
}

template <class Pre, class Work, class... A>
std::function<void(Call&&)> long_handler(std::string_view name, Pre pre, Work work, A... specs) {
  return [name, pre, work, specs...](Call&& call) {
    struct Task {
      Call call;
      std::uint64_t id;
    };
    auto task = std::make_shared<Task>(Task{std::move(call), next_task_id()});
    auto body = [name, pre, work, specs..., task]() mutable {
      Call& c = task->call;
      try {
        auto values = read_all(c.args, name, specs...);
        if (!values) {
          c.responder.err(std::move(values.error()));
          return;
        }
        if constexpr (!std::is_same_v<Pre, std::nullptr_t>) {
          std::optional<Answer> early =
              std::apply([&](const auto&... v) -> std::optional<Answer> { return pre(v...); }, *values);
          if (early) {
            c.responder.answer(std::move(*early));
            return;
          }
        }
        run_and_answer(work, std::move(*values), c);
      } catch (...) {
        if (c.responder.pending()) c.responder.err(panic_message(task->id, std::current_exception()));
      }
    };
    if (!run_on_pool(std::move(body))) {
      task->call.responder.err("task " + std::to_string(task->id) + " could not start: failed to spawn thread");
    }
  };
}

}  // namespace detail

template <class Work, class... A>
void Table::quick(std::string_view name, Work work, A... specs) {
  add(Command{name, Mode::quick, {arg_spec(specs)...}, [name, work, specs...](Call&& call) mutable {
                try {
                  auto values = detail::read_all(call.args, name, specs...);
                  if (!values) {
                    call.responder.err(std::move(values.error()));
                    return;
                  }
                  detail::run_and_answer(work, std::move(*values), call);
                } catch (...) {
                  if (call.responder.pending())
                    call.responder.err(panic_message(next_task_id(), std::current_exception()));
                }
              }});
}

template <class Work, class... A>
void Table::long_(std::string_view name, Work work, A... specs) {
  add(Command{name, Mode::long_running, {arg_spec(specs)...}, detail::long_handler(name, nullptr, work, specs...)});
}

template <class Pre, class Work, class... A>
void Table::long_with_shortcut(std::string_view name, Pre pre, Work work, A... specs) {
  add(Command{name, Mode::long_running, {arg_spec(specs)...}, detail::long_handler(name, pre, work, specs...)});
}

}  // namespace kb
