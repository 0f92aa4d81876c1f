// The window "main" around the view: frameless and transparent at its size,
// the program's icon, the close and quit keys, and the way it comes on
// screen: mapped under an empty shape while the page loads (the veil), then
// revealed once the page has painted its first frame (or after a wait, or
// when the load fails).
#include <algorithm>

#include "shell/gtk/first_frame.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/veil.h"

namespace kb {

namespace {

void drop_pixels(guchar*, gpointer p) { delete static_cast<std::string*>(p); }

// A new window with the configuration's title, size and manner.
GtkWidget* new_window(const WindowConfig& wc) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, wc.title.c_str());
  gtk_window_set_role(w, wc.label.c_str());
  gtk_window_set_default_size(w, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(w, wc.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(w, wc.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(w, wc.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(w, wc.focus ? TRUE : FALSE);
  gtk_window_set_keep_above(w, wc.always_on_top ? TRUE : FALSE);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: transparent; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  return window;
}

}  // namespace

bool GtkShell::build_window() {
  build_view();
  // The load starts before the window is built: the page's process starts
  // up meanwhile.
  start_load();

  window_ = new_window(config_.window);
  set_default_icon();
  // The window-event hook: a close request of "main" is vetoed and hides.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // The standard application menu's Quit and Close Window, which this
  // platform lacks, as their keys.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);

  // WebKit lays out and paints a view only while it is mapped. The view is
  // sized to the window now and mapped inside it once the page commits (see
  // map_view): the page paints into the view's store, and the window, shown
  // once the page has painted its first frame (or after 2 s, or when the load
  // fails, whichever comes first), draws it from its first frame on instead
  // of black.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
  veil_while_loading();
  reveal_timer_ = g_timeout_add(opts_.first_frame_wait_ms, on_reveal_timeout, this);
  return true;
}

void GtkShell::set_default_icon() {
  const int side = 64;
  std::string rgba = app_icon_rgba(side);
  auto* keep = new std::string(std::move(rgba));
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(keep->data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                             side, side, side * 4, drop_pixels, keep);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  return on_close_requested(*s, s->config_.window.label) ? TRUE : FALSE;
}

// Ctrl+Q quits, Ctrl+W closes the window.
gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const bool ctrl = (e->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  if (!ctrl) return FALSE;
  guint key = gdk_keyval_to_lower(e->keyval);
  if (key == GDK_KEY_q) {
    s->exit_app(0);
    return TRUE;
  }
  if (key == GDK_KEY_w) {
    s->close_window();
    return TRUE;
  }
  return FALSE;
}

// Nothing of a veiled window is on screen. Drawing the view there would
// only make this thread wait for the page's process, which at that time
// waits for this thread to let the page's load go on.
gboolean GtkShell::on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
  return static_cast<GtkShell*>(self)->veiled_ ? TRUE : FALSE;
}

gboolean GtkShell::on_reveal_timeout(gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  s->reveal_timer_ = 0;
  s->reveal(s->show_on_reveal_);
  return G_SOURCE_REMOVE;
}

void GtkShell::veil_while_loading() {
  const WindowConfig& wc = config_.window;
  gtk_widget_realize(window_);
  GtkRequisition natural;
  gtk_widget_get_preferred_size(window_, nullptr, &natural);
  view_size_ = {0, 0, std::max(natural.width, wc.width), std::max(natural.height, wc.height)};
  gtk_widget_size_allocate(window_, &view_size_);
  show_on_reveal_ = wc.visible;
  // A window to be shown is mapped now, while the page loads, under an empty
  // shape (nothing drawn, no input): mapping it and its first draw then cost
  // nothing once the page has painted, and the window never shows black.
  if (wc.visible && veil_window(gtk_widget_get_window(window_))) {
    veiled_ = true;
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
  }
}

// The page's first frame (see first_frame.h), asked in a script world of the
// shell's own, so that nothing the page defines is used or seen.
void GtkShell::watch_first_frame() {
  webkit_web_view_call_async_javascript_function(view_, kFirstFrameScript.data(),
                                                 static_cast<gssize>(kFirstFrameScript.size()), nullptr,
                                                 "keelbrix-shell", nullptr, nullptr, on_first_frame_answer, this);
}

void GtkShell::on_first_frame_answer(GObject* src, GAsyncResult* res, gpointer self) {
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
  if (v) g_object_unref(v);
  // A failed wait (the page went, its process ended) shows the window
  // as well: the timer would do it a little later anyway.
  const bool gone = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (e) g_error_free(e);
  if (!gone) static_cast<GtkShell*>(self)->on_first_frame();
}

void GtkShell::on_first_frame() {
  if (leaving_ || !view_) return;
  frame_painted_ = true;
  reveal(show_on_reveal_);
  // An observer hears of the first draw of the painted page in the shown
  // window; ask for one in case the page has nothing more to draw.
  if (opts_.observer) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// Maps the view, once. Until the page commits the view stays unmapped: a
// mapped view has the empty document that precedes the page painted and sent
// over whole (the size of the window), and taking that in holds this thread
// while the page's load waits for it.
void GtkShell::map_view() {
  if (!view_ || !window_ || gtk_widget_get_visible(GTK_WIDGET(view_))) return;
  gtk_widget_show(GTK_WIDGET(view_));
  // A window that starts hidden is not mapped: its view is, at the window's
  // size, so that the page lays out and paints as it loads.
  if (!gtk_widget_get_mapped(GTK_WIDGET(view_))) {
    gtk_widget_size_allocate(window_, &view_size_);
    gtk_widget_map(GTK_WIDGET(view_));
  }
}

// Ends the wait for the first frame, once, and shows the window when asked
// to (a caller that shows it itself asks not to).
void GtkShell::reveal(bool show) {
  if (revealed_ || !window_) return;
  revealed_ = true;
  map_view();
  if (reveal_timer_) {
    g_source_remove(reveal_timer_);
    reveal_timer_ = 0;
  }
  if (veiled_) {
    // The window is already mapped, with nothing of it on screen: giving it
    // back its full shape shows the frame the page has painted into it.
    veiled_ = false;
    GdkWindow* gw = gtk_widget_get_window(window_);
    unveil_window(gw);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    // Drawn at once: the frame clock's next paint would come one or two
    // frames later, and until then the window shows nothing.
    gdk_window_invalidate_rect(gw, nullptr, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gw, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(gw));
  }
  if (!show) return;
  gtk_widget_show_all(window_);
  if (config_.window.focus) gtk_window_present(GTK_WINDOW(window_));
}

}  // namespace kb
