// The page's bridge: keelbrix://localhost/ serves the embedded page files
// with their policy headers, ipc://localhost/<command> takes the page's
// calls (from the app's own page only) and answers each with its envelope.
#include <cstring>

#include "commands/host.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/shell_ops.h"

namespace kb {

namespace {

// Frees the string behind a GBytes once the last reference to the bytes is gone.
void drop_body(gpointer p) { delete static_cast<std::string*>(p); }

// The request stays ours until it is answered. A call that leaves without
// an answer (the restart) has its request closed with an error; either way
// WebKit's request is released on the event-loop thread.
struct Pending {
  WebKitURISchemeRequest* req;
  // Atomic because the last owner of a Pending, whose destructor reads it, may let go on another
  // thread than the one that set it.
  std::atomic<bool> answered{false};
  explicit Pending(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~Pending() {
    // The request and the flag are captured by value, since the lambda may run after this object
    // is gone.
    on_main([r = req, answered = answered.load()] {
      if (!answered) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The call ended without an answer.");
        webkit_uri_scheme_request_finish_error(r, e);
        g_error_free(e);
      }
      g_object_unref(r);
    });
  }
};

}  // namespace

void GtkShell::on_page_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<GtkShell*>(self)->serve_page_file(req);
}

void GtkShell::on_ipc_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<GtkShell*>(self)->serve_call(req);
}

void GtkShell::finish(WebKitURISchemeRequest* req, guint status, const Headers& headers, std::string body) {
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes points into the string without copying it and frees it through drop_body.
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(), drop_body, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(res, status, nullptr);
  // Setting the headers drops the content type: it goes into the same set.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(res, h);
  for (const auto& [k, v] : headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(res, v.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(req, res);
  // The response and the request hold references of their own by now, so these give up only the
  // local ones. The header set is not released here, as the response took it over.
  g_object_unref(res);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* req) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto f = page_file(path ? path : "");
  if (!f) {
    finish(req, 404, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
           "Not found");
    return;
  }
  finish(req, 200, page_headers(f->content_type), std::move(f->body));
}

// Accepts a call only when three things agree: it comes from this window's view, its Origin header
// is allowed, and the view currently shows a page of the app. A missing header or address counts
// as a refusal.
bool GtkShell::from_app_page(WebKitURISchemeRequest* req) {
  if (webkit_uri_scheme_request_get_web_view(req) != view_) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  if (!origin || !ipc_origin_allowed(origin)) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

void GtkShell::serve_call(WebKitURISchemeRequest* req) {
  // Sent with refusals too, since without the allowed origin the page's script could not read the
  // envelope that says why.
  const Headers cors = {{"Content-Type", "application/json"},
                        {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                        {"Access-Control-Allow-Methods", "POST"},
                        {"Access-Control-Allow-Headers", "Content-Type"},
                        {"Cache-Control", "no-store"}};
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // The page and ipc origins differ, so the browser may ask with OPTIONS before it posts JSON.
  // That question runs no command and is answered before the caller is checked.
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish(req, 204, cors, "");
    return;
  }
  if (!from_app_page(req)) {
    finish(req, 403, cors, answer_envelope(Answer::message("Calls are accepted only from the Keelbrix page.")));
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    finish(req, 405, cors, answer_envelope(Answer::message("Calls must be POST requests.")));
    return;
  }
  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string name;
  if (raw_path) {
    // Drops the leading slash and decodes escapes, so "/a%20b" becomes "a b". An invalid escape
    // yields null, and the name stays empty.
    char* decoded = g_uri_unescape_string(raw_path[0] == '/' ? raw_path + 1 : raw_path, nullptr);
    if (decoded) {
      name = decoded;
      g_free(decoded);
    }
  }

  // Shared by the responder and the lambda it posts, so the request lives until the last copy is
  // gone. If none of them answered, the destructor closes it.
  auto pending = std::make_shared<Pending>(req);
  Responder responder([pending, cors](Answer a) {
    // The envelope is built on the thread that answers; only the finishing, which is WebKit's,
    // moves to the event loop. The status is 200 even when the answer is an error, because the
    // envelope carries the outcome.
    on_main([pending, cors, body = answer_envelope(a)]() mutable {
      finish(pending->req, 200, cors, std::move(body));
      // Set before this lambda lets go of pending; otherwise the destructor would finish the same
      // request a second time.
      pending->answered.store(true);
    });
  });
  // Names with the shell prefix act on the window and are passed on without it, together with the
  // configuration and the window's label. Other names go to the command table.
  if (is_shell_call(name)) {
    shell_call(*this, config_, config_.window.label, std::string_view(name).substr(kShellOpPrefix.size()), body,
               std::move(responder));
  } else {
    host_call(table_, std::move(name), body, std::move(responder), this);
  }
}

}  // namespace kb
