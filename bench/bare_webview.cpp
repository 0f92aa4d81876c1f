// A bare WebKitGTK window for shell_bench to measure ours against: the same
// window (frameless, transparent, 1430 x 1000) and the same web view settings
// as the program, showing an empty page, shown at once as a plain WebKitGTK
// program does. It reports on standard output, as keelbrix-selftest does:
//   "SELFTEST-LOADED <uri>"  the page has loaded
//   "SELFTEST-PAINTED"       the window has drawn the page's first frame
// and runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/first_frame.h"

namespace {

GtkWidget* g_window = nullptr;
bool g_frame = false, g_reported = false;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Two animation frames after the document's content is in, waited for with
// the program's own script.
void watch_first_frame(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, kb::kFirstFrameScript.data(), static_cast<gssize>(kb::kFirstFrameScript.size()), nullptr, "bench", nullptr,
      nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
          g_object_unref(v);
        }
        g_frame = true;
        gtk_widget_queue_draw(GTK_WIDGET(src));
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webview: cannot open the display\n");
    return 1;
  }
  const char* home = std::getenv("HOME");
  const std::string base = std::string(home && *home ? home : "/tmp") + "/bare-webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base + "/Cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (ev == WEBKIT_LOAD_COMMITTED) watch_first_frame(v);
                     if (ev == WEBKIT_LOAD_FINISHED) say("SELFTEST-LOADED about:blank");
                   }),
                   nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           if (g_frame && !g_reported && gtk_widget_get_mapped(g_window)) {
                             g_reported = true;
                             say("SELFTEST-PAINTED");
                           }
                           return FALSE;
                         }),
                         nullptr);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(g_window);
  gtk_window_set_title(w, "bare");
  gtk_window_set_default_size(w, 1430, 1000);
  GdkGeometry hints{};
  hints.min_width = 960;
  hints.min_height = 720;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(w, FALSE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(g_window))) {
    gtk_widget_set_visual(g_window, rgba);
  }
  gtk_widget_set_app_paintable(g_window, TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: transparent; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(g_window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!DOCTYPE html><html><head><title></title></head><body></body></html>",
                            "about:blank");
  gtk_widget_show_all(g_window);
  gtk_window_present(w);
  gtk_main();
  return 0;
}
