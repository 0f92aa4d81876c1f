// keelbrix-test-bridge [--tray-refresher]
//
// The page tests' stand-in for the GTK shell: serves the embedded page files
// (with the same headers as the app) and the real dispatcher on 127.0.0.1 at
// a random port, with the recording shell in place of the window and the
// menu-bar icon. It prints one line
//   KB_BRIDGE {"port":<port>,"token":"<token>"}
// when it listens, and ends when its standard input closes. The deadlines
// of program runs can be lowered for tests whose fakes never end, in
// milliseconds: KB_TEST_QUICK_MS, KB_TEST_STANDARD_MS, KB_TEST_WATCHED_MS.
//
// Every route needs the token, as the header X-KB-Token (the harness sets it
// for the whole browser context) or the query parameter token:
//   GET  /, /index.html, /main.js, /styles.css     the page files
//   POST /ipc/<command>                            a command call: {"ok":..} or {"err":".."}
//   POST /ipc/kb-shell/<op>                        a shell call (window buttons, dialog)
//   GET  /events?token=                            the page's events, as Server-Sent Events
//   POST /control/tray-menu/<item id>              the user picks a menu-bar entry
//   POST /control/tray-icon   {"kind","button","state"}   an event on the icon (default: left click released)
//   GET  /control/calls   POST /control/calls/clear       the recorded window calls
//   POST /control/dialog  {"path"} | {"paths"} | {"cancel":true} | {"error"}   the next dialog answer
//   GET  /control/tray                             {"built","title","tooltip"}
//   GET  /control/state                            {"event_clients": n}
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/startup_plan.h"
#include "commands/host.h"
#include "commands/table.h"
#include "services/process.h"
#include "shell/app_config.h"
#include "shell/lifecycle.h"
#include "shell/page_files.h"
#include "shell/recording_shell.h"
#include "shell/shell_ops.h"
#include "shell/tray.h"
#include "support/test_bridge.h"
#include "support/test_limits.h"

namespace {

using nlohmann::json;

std::string random_token() {
  unsigned char b[16] = {};
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, b, sizeof b) != static_cast<ssize_t>(sizeof b)) {
    std::fputs("keelbrix-test-bridge: no random source\n", stderr);
    std::_Exit(2);
  }
  ::close(fd);
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

// One queue of event messages per connected event stream.
class EventHub {
 public:
  struct Client {
    std::deque<std::string> messages;
  };

  std::shared_ptr<Client> connect() {
    auto c = std::make_shared<Client>();
    std::lock_guard lk(mu_);
    clients_.insert(c);
    return c;
  }
  void disconnect(const std::shared_ptr<Client>& c) {
    std::lock_guard lk(mu_);
    clients_.erase(c);
  }
  std::size_t count() {
    std::lock_guard lk(mu_);
    return clients_.size();
  }
  void publish(std::string message) {
    {
      std::lock_guard lk(mu_);
      for (const auto& c : clients_) c->messages.push_back(message);
    }
    cv_.notify_all();
  }
  // The next message for this client, or nothing after a while (the stream
  // then sends a keep-alive comment).
  std::optional<std::string> next(const std::shared_ptr<Client>& c) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(1), [&] { return !c->messages.empty(); });
    if (c->messages.empty()) return std::nullopt;
    std::string m = std::move(c->messages.front());
    c->messages.pop_front();
    return m;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Client>> clients_;
};

// Waits for the answer of one call: nothing when the call was released
// without one (the restart), whose request is then closed unanswered, as the
// app's ends when its process is replaced.
class AnswerSlot {
 public:
  kb::Responder responder() {
    auto self = state_;
    auto gone = std::shared_ptr<void>(nullptr, [self](void*) {
      {
        std::lock_guard lk(self->mu);
        self->gone = true;
      }
      self->cv.notify_all();
    });
    return kb::Responder([self, gone](kb::Answer a) {
      {
        std::lock_guard lk(self->mu);
        self->answer = std::move(a);
      }
      self->cv.notify_all();
    });
  }
  std::optional<kb::Answer> wait() {
    std::unique_lock lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->answer.has_value() || state_->gone; });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<kb::Answer> answer;
    bool gone = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Sends the body as it is, with its length, as the app's scheme handlers do.
// Given a plain body, the library compresses every text and JSON answer for a
// client that accepts it (Chromium asks for br first) at Brotli's highest
// quality: over a second for a 1 MB answer or for main.js, and most of the
// time a large answer took to reach the page. A body handed over through a
// provider of known length goes out unchanged.
void send_body(httplib::Response& res, int status, std::string body, const char* content_type) {
  res.status = status;
  if (body.empty()) {
    res.set_content("", content_type);
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), content_type,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void answer_json(httplib::Response& res, int status, std::string body) {
  send_body(res, status, std::move(body), "application/json");
}

}  // namespace

namespace kb::test {

int run_test_bridge(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  apply_test_limits_from_env();
  bool refresher = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--tray-refresher") refresher = true;
  }

  // Kept for the life of the process, like the app's shell.
  static kb::RecordingShell shell;
  static const kb::AppConfig config = kb::build_app_config();
  static kb::DispatchThread* dispatch = new kb::DispatchThread(kb::command_table(), &shell);
  static EventHub hub;
  const std::string token = random_token();

  shell.set_event_sink([](std::string_view name, std::string_view payload) {
    json m = {{"event", std::string(name)}, {"payload", json::parse(payload, nullptr, false)}};
    hub.publish(m.dump());
  });

  // The watcher and the refresher, kept as long as the shell they use (a
  // static made after it is destroyed before it).
  static kb::BackgroundTasks background;
  {
    kb::StartupPlan plan = kb::default_startup_plan();
    plan.start_refresher = refresher;
    std::promise<void> started;
    dispatch->run([&] {
      background = kb::startup_hook(shell, plan);
      started.set_value();
    });
    started.get_future().wait();
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100000);
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };

  auto authorised = [token](const httplib::Request& req) {
    return req.get_header_value("X-KB-Token") == token || req.get_param_value("token") == token;
  };
  auto refuse = [](httplib::Response& res) {
    answer_json(res, 403, R"({"err":"The test bridge refused the call: wrong or missing token."})");
  };

  for (const char* path : {"/", "/index.html", "/main.js", "/styles.css"}) {
    server.Get(path, [&](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req)) return refuse(res);
      auto f = kb::page_file(req.path);
      if (!f) {
        send_body(res, 404, "Not found", "text/plain");
        return;
      }
      for (const auto& [k, v] : kb::page_headers(f->content_type)) {
        if (k != "Content-Type") res.set_header(k.c_str(), v);
      }
      send_body(res, 200, std::move(f->body), f->content_type.c_str());
    });
  }

  server.Post(R"(/ipc/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    const std::string name = req.matches[1];
    AnswerSlot slot;
    if (kb::is_shell_call(name)) {
      auto op = name.substr(kb::kShellOpPrefix.size());
      auto shared = std::make_shared<kb::Responder>(slot.responder());
      std::string body = req.body;
      dispatch->run(
          [op, body, shared] { kb::shell_call(shell, config, kb::kMainWindow, op, body, std::move(*shared)); });
    } else {
      dispatch->post(name, req.body, slot.responder());
    }
    auto answer = slot.wait();
    if (!answer) {
      // Abort the response so the page's fetch fails as with a vanished process.
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink&) { return false; });
      return;
    }
    answer_json(res, 200, kb::answer_envelope(*answer));
  });

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    auto client = hub.connect();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](size_t, httplib::DataSink& sink) {
          auto m = hub.next(client);
          std::string chunk = m ? "data: " + *m + "\n\n" : ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [client](bool) { hub.disconnect(client); });
  });

  // Runs a job on the dispatch thread (the app's event-loop thread) and waits.
  auto on_loop = [](std::function<void()> job) {
    std::promise<void> done;
    dispatch->run([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  };

  server.Post(R"(/control/tray-menu/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    const std::string id = req.matches[1];
    bool fired = false;
    on_loop([&] { fired = shell.fire_tray_menu(id); });
    answer_json(res, fired ? 200 : 409, fired ? "{\"ok\":null}" : R"({"err":"no menu-bar icon"})");
  });

  server.Post("/control/tray-icon", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    json j = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (!j.is_object()) return answer_json(res, 400, R"({"err":"expected a JSON object"})");
    kb::TrayIconEvent e;
    const std::string kind = j.value("kind", "click"), button = j.value("button", "left"),
                      state = j.value("state", "up");
    using E = kb::TrayIconEvent;
    e.kind = kind == "double_click" ? E::Kind::double_click
             : kind == "enter"      ? E::Kind::enter
             : kind == "move"       ? E::Kind::move
             : kind == "leave"      ? E::Kind::leave
                                    : E::Kind::click;
    e.button = button == "right" ? E::Button::right : button == "middle" ? E::Button::middle : E::Button::left;
    e.state = state == "down" ? E::State::down : E::State::up;
    bool fired = false;
    on_loop([&] { fired = shell.fire_tray_icon(e); });
    answer_json(res, fired ? 200 : 409, fired ? "{\"ok\":null}" : R"({"err":"no menu-bar icon"})");
  });

  server.Get("/control/calls", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    answer_json(res, 200, json(shell.calls()).dump());
  });
  server.Post("/control/calls/clear", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    shell.clear_calls();
    answer_json(res, 200, "{\"ok\":null}");
  });

  server.Post("/control/dialog", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) return answer_json(res, 400, R"({"err":"expected a JSON object"})");
    if (j.contains("error") && j["error"].is_string()) {
      shell.queue_dialog_answer(std::unexpected(j["error"].get<std::string>()));
    } else if (j.contains("path") && j["path"].is_string()) {
      shell.queue_dialog_answer(std::vector<std::string>{j["path"].get<std::string>()});
    } else if (j.contains("paths") && j["paths"].is_array()) {
      shell.queue_dialog_answer(j["paths"].get<std::vector<std::string>>());
    } else {
      shell.queue_dialog_answer(std::vector<std::string>{});
    }
    answer_json(res, 200, "{\"ok\":null}");
  });

  server.Get("/control/tray", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    json j = {{"built", shell.has_tray(kb::kTrayId)}, {"title", shell.tray_title()}, {"tooltip", shell.tray_tooltip()}};
    answer_json(res, 200, j.dump());
  });

  server.Get("/control/state", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    answer_json(res, 200, json{{"event_clients", hub.count()}}.dump());
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fputs("keelbrix-test-bridge: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  std::printf("KB_BRIDGE {\"port\":%d,\"token\":\"%s\"}\n", port, token.c_str());
  std::fflush(stdout);

  // The bridge lives as long as its parent holds its standard input open.
  std::thread([] {
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    std::fflush(stdout);
    std::_Exit(0);
  }).detach();

  server.listen_after_bind();
  std::_Exit(0);
}

}  // namespace kb::test
