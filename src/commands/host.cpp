/*
 * Takes a call from its raw argument text to an answer. host_call checks the name, parses the text
 * and dispatches, answering failures itself. DispatchThread queues such calls under a mutex and
 * runs them one at a time on its own thread.
 */
#include "commands/host.h"

namespace kb {

std::expected<nlohmann::json, std::string> parse_call_args(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // Text of nothing but JSON white space also counts as the empty object.
  if (i == text.size()) return nlohmann::json::object();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(std::string("invalid arguments: not a JSON text"));
  if (!j.is_object()) return std::unexpected(std::string("invalid arguments: expected a JSON object"));
  return j;
}

void host_call(const Table& table, std::string name, std::string_view args_text, Responder responder, AppHandle* app) {
  // An unknown name is answered before the arguments are looked at.
  if (!table.find(name)) {
    responder.err(not_found_message(name));
    return;
  }
  auto args = parse_call_args(args_text);
  if (!args) {
    responder.err(std::move(args.error()));
    return;
  }
  Call call{std::move(name), std::move(*args), std::move(responder), app};
  if (!dispatch_command(table, call)) call.responder.err(not_found_message(call.name));
}

// The thread starts in the initializer list and uses the other members at once, so thread_ must
// stay declared last.
DispatchThread::DispatchThread(const Table& table, AppHandle* app)
    : table_(table), app_(app), thread_([this] { loop(); }) {}

DispatchThread::~DispatchThread() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void DispatchThread::run(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void DispatchThread::post(std::string name, std::string args_text, Responder responder) {
  // std::function needs a copyable callable and Responder is move-only, so the lambda holds it
  // through a shared pointer.
  auto shared = std::make_shared<Responder>(std::move(responder));
  run([this, name = std::move(name), args = std::move(args_text), shared]() mutable {
    host_call(table_, std::move(name), args, std::move(*shared), app_);
  });
}

void DispatchThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      // Stopping ends the loop only once the queue is empty, so jobs queued before destruction
      // still run before join returns.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so a job may itself call run or post.
    job();
  }
}

}  // namespace kb
