/*
 * Serves the page's shell calls: shell_call checks the window label and the operation against the
 * configuration, parses the arguments and passes the work to the AppHandle. Window operations are
 * answered as soon as the handle's method returns, while the open dialog takes the responder with
 * it and answers from a callback that may run later. answer_envelope turns a finished answer into
 * the bridge's text.
 */
#include "shell/shell_ops.h"

#include <algorithm>
#include <memory>

#include "base/json_writer.h"
#include "commands/host.h"

namespace kb {

bool is_shell_call(std::string_view name) { return name.starts_with(kShellOpPrefix); }

bool ipc_origin_allowed(std::string_view origin) { return origin == kAppOrigin; }

std::string answer_envelope(const Answer& a) {
  JsonWriter w;
  if (a.ok) {
    // A successful body is already JSON and goes in unchanged; an error is plain text, so the
    // writer has to quote it.
    w.raw("{\"ok\":");
    w.raw(a.body);
  } else {
    w.raw("{\"err\":");
    w.text(a.body);
  }
  w.raw('}');
  return w.take();
}

namespace {

std::string json_text(std::string_view s) {
  JsonWriter w;
  w.text(s);
  return w.take();
}

void open_dialog_call(AppHandle& app, const nlohmann::json& args, Responder responder) {
  OpenDialog d;
  // A missing or null key keeps the default and counts as success; only a value of another type
  // gives false.
  auto flag = [&](const char* key, bool& out) -> bool {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("directory", d.directory) || !flag("multiple", d.multiple)) {
    responder.err("dialog.open: \"directory\" and \"multiple\" must be true or false");
    return;
  }
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) {
      responder.err("dialog.open: \"title\" must be a text");
      return;
    }
    d.title = it->get<std::string>();
  }
  // std::function needs a copyable callable, so the move-passed responder sits behind a
  // shared_ptr. Its count also shows whether the shell still holds the callback: 1 means only this
  // function does.
  auto shared = std::make_shared<Responder>(std::move(responder));
  const bool multiple = d.multiple;
  app.open_dialog(d, [shared, multiple](DialogAnswer a) {
    if (!shared->pending()) return;
    if (!a) {
      shared->err(std::move(a.error()));
    } else if (a->empty()) {
      shared->ok("null");
    } else if (multiple) {
      // The caller's flag decides the shape, not the number of paths: one choice /a gives ["/a"]
      // here, but "/a" without multiple.
      std::string list = "[";
      for (std::size_t i = 0; i < a->size(); ++i) {
        if (i) list += ',';
        list += json_text((*a)[i]);
      }
      shared->ok(list + "]");
    } else {
      shared->ok(json_text(a->front()));
    }
  });
  // A dialog that never calls back still answers the page, with a cancel.
  if (shared->pending() && shared.use_count() == 1) shared->ok("null");
}

}  // namespace

void shell_call(AppHandle& app, const AppConfig& config, std::string_view window_label, std::string_view op,
                std::string_view args_text, Responder responder) {
  const auto& allowed = config.allowed_shell_ops;
  // Checked before the arguments are parsed, so a refused call gets the same message whatever its
  // arguments hold.
  if (window_label != config.window.label || std::find(allowed.begin(), allowed.end(), op) == allowed.end()) {
    responder.err(std::string(op) + " not allowed on window " + std::string(window_label));
    return;
  }
  auto args = parse_call_args(args_text);
  if (!args) {
    responder.err(std::move(args.error()));
    return;
  }
  try {
    if (op == "window.minimize") {
      app.minimize_window();
    } else if (op == "window.toggle_maximize") {
      app.toggle_maximize_window();
    } else if (op == "window.close") {
      app.close_window();
    } else if (op == "window.start_dragging") {
      app.start_window_drag();
    } else if (op == "window.redraw") {
      app.redraw_window();
    } else if (op == "dialog.open") {
      open_dialog_call(app, *args, std::move(responder));
      return;
    } else {
      // Reached by a name the configuration allows but no branch above serves.
      responder.err(std::string(op) + " not allowed on window " + std::string(window_label));
      return;
    }
    responder.ok("null");
  } catch (const std::exception& e) {
    if (responder.pending()) responder.err(e.what());
  }
}

}  // namespace kb
