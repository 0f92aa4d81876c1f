// What every host of the dispatcher does with one incoming call: read the
// argument text, dispatch by name, answer "Command <name> not found" itself.
// The GTK bridge, the test bridge and keelbrix-call all come through here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "commands/call.h"
#include "commands/table.h"

namespace kb {

// Parses the argument text of a call. An empty text is the empty object;
// anything that is not one JSON object is refused with a message.
std::expected<nlohmann::json, std::string> parse_call_args(std::string_view text);

// Parses, dispatches and answers: the responder is answered exactly once
// (now for bad arguments text, a unknown name or a quick command; later, from
// a pool thread, for a long one), except by a command that restarts the
// program. Call on the dispatching thread.
void host_call(const Table& table, std::string name, std::string_view args_text, Responder responder, AppHandle* app);

// For hosts whose calls arrive on several threads: one thread runs every
// call's dispatch in arrival order, as the event loop does in the app.
class DispatchThread {
 public:
  DispatchThread(const Table& table, AppHandle* app);
  ~DispatchThread();
  DispatchThread(const DispatchThread&) = delete;
  DispatchThread& operator=(const DispatchThread&) = delete;

  void post(std::string name, std::string args_text, Responder responder);
  // Runs any job on the dispatch thread (e.g. firing a tray entry).
  void run(std::function<void()> job);

 private:
  void loop();

  const Table& table_;
  AppHandle* app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kb
