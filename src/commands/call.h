// One call from the page: a command name, its JSON arguments and the
// responder through which it is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kb {

class AppHandle;

// What a call is answered with: a JSON text, or a plain message.
struct Answer {
  bool ok = false;
  std::string body;  // the JSON text when ok, else the message

  static Answer json(std::string text) { return {true, std::move(text)}; }
  static Answer message(std::string text) { return {false, std::move(text)}; }
};

// Answers one call, once, from any thread. The host's delivery function runs
// on the thread that answers; a host that must answer on its own thread
// marshals inside it.
//
// Destroying a responder that was neither answered nor released is a bug: the
// test build aborts with a message; a release build answers the call with an
// error so the page never waits forever.
class Responder {
 public:
  using Deliver = std::move_only_function<void(Answer)>;

  Responder() = default;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& o) noexcept : deliver_(std::move(o.deliver_)) { o.deliver_ = nullptr; }
  Responder& operator=(Responder&& o) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(Answer a);
  void ok(std::string json) { answer(Answer::json(std::move(json))); }
  void err(std::string message) { answer(Answer::message(std::move(message))); }

  // Leaves without an answer on purpose (the call is handed back to its host,
  // or the program restarts instead of answering).
  void release() { deliver_ = nullptr; }

  bool pending() const { return static_cast<bool>(deliver_); }

 private:
  Deliver deliver_;
};

struct Call {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Responder responder;
  AppHandle* app = nullptr;  // the shell's handle, passed on untouched
};

}  // namespace kb
