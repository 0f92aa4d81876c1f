/*
 * Hands a command to host_call and blocks until the responder fulfils a promise, which turns an
 * answer from another thread into a plain return value.
 */
#include "support/call.h"

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/commands.h"
#include "commands/host.h"
#include "commands/table.h"

namespace kb::test {

Answer call_command(const Table& table, const std::string& name, std::string_view args, AppHandle* app) {
  // Shared with the responder, so that an answer that comes after the wait was given up still
  // finds a live promise.
  auto done = std::make_shared<std::promise<Answer>>();
  auto fut = done->get_future();
  host_call(table, name, args, Responder([done](Answer a) { done->set_value(std::move(a)); }), app);
  // Without this bound a command that never answers would hang the whole test run.
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error("no answer from " + name);
  return fut.get();
}

Answer call_command(const std::string& name, std::string_view args, AppHandle* app) {
  return call_command(command_table(), name, args, app);
}

std::string answer_text(const Answer& a) { return (a.ok ? "ok " : "err ") + a.body; }

std::string call_text(const std::string& name, std::string_view args, AppHandle* app) {
  return answer_text(call_command(name, args, app));
}

std::string call_text(const Table& table, const std::string& name, std::string_view args, AppHandle* app) {
  return answer_text(call_command(table, name, args, app));
}

}  // namespace kb::test
