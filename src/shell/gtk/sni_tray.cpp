/*
 * Puts an icon with a menu on the session bus through the StatusNotifierItem protocol, and draws
 * the badge it shows. Creation exports the item, builds the menu, takes a bus name and hands that
 * name to the watcher, in that order, so a host that asks at once finds everything in place. From
 * then on the host reads properties out of the held TraySpec, and its calls and menu choices come
 * back as GLib callbacks that end in the spec's handlers. The setters change the same state
 * without a lock, so they belong on the thread whose event loop runs those callbacks.
 */
#include "shell/gtk/sni_tray.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace kb {

namespace {

// Registration sends the watcher a bus name alone, so a host looks for the item at this path,
// which the protocol fixes.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)XML";

// Takes over e and frees it, so the caller must not touch it afterwards. The message is copied
// first because it belongs to the error.
std::string error_text(GError* e, const char* fallback) {
  std::string s = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return s;
}

}  // namespace

// Gives side * side pixels, row by row from the top, each as the bytes A, R, G, B, the order the
// protocol wants whatever the machine's own. The side must be at least 2, as the gradient divides
// by side - 1.
std::string app_icon_argb(int side) {
  // A round badge with a diagonal cyan-to-violet gradient and a light ring.
  std::string px(static_cast<std::size_t>(side) * side * 4, '\0');
  // Distances are taken between pixel indices, so the centre lies at half the last index: for side
  // 22, both c and r are 10.5.
  const double c = (side - 1) / 2.0, r = side / 2.0 - 0.5;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double d = std::hypot(x - c, y - c);
      // The rim fades over one pixel in place of a hard step: for side 22, a distance of 10 or
      // less is opaque, 10.5 gives 0.5 (alpha byte 127), and 11 or more is transparent.
      double a = std::clamp(r - d + 0.5, 0.0, 1.0);
      // Runs from 0 in the top left corner to 1 in the bottom right, so red goes from 25 to 161
      // and green from 211 to 75 while blue stays full.
      const double t = (x + y) / (2.0 * (side - 1));
      double R = 0x19 + t * (0xa1 - 0x19), G = 0xd3 + t * (0x4b - 0xd3), B = 0xff;
      if (d > r * 0.62 && d < r * 0.78) R = G = B = 0xf4;  // the ring
      auto* p = reinterpret_cast<unsigned char*>(&px[(static_cast<std::size_t>(y) * side + x) * 4]);
      // The colours are not multiplied by the alpha: a pixel on the faded rim keeps its full
      // colour.
      p[0] = static_cast<unsigned char>(a * 255);
      p[1] = static_cast<unsigned char>(R);
      p[2] = static_cast<unsigned char>(G);
      p[3] = static_cast<unsigned char>(B);
    }
  }
  return px;
}

// The same picture with each pixel's alpha moved from the first byte to the last, for users that
// want R, G, B, A.
std::string app_icon_rgba(int side) {
  const std::string argb = app_icon_argb(side);
  std::string rgba(argb.size(), '\0');
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    rgba[i] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i];
  }
  return rgba;
}

// The bus object, the watch and the menu items all hold this struct's plain address, so it must
// stay where it was allocated; moving the unique_ptr that owns it is fine.
struct SniTray::Impl {
  TraySpec spec;
  std::string title;  // the label shown beside the icon; empty: none
  // Not empty only while the name is being asked for or is owned; the destructor releases whatever
  // stands here.
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  guint object_id = 0;
  guint watch_id = 0;
  bool first_appearance = true;
  GDBusNodeInfo* node = nullptr;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  // Also runs on a half-built icon when create gives up early, hence a test for each field. The
  // watch and the object go first since their callbacks use this struct, and the connection last
  // since the steps before need it.
  ~Impl() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (object_id && bus) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      if (!bus_name.empty()) {
        // The session connection is shared within the process and may outlive this reference, so
        // the name is given back explicitly. The answer is ignored, and the wait is at most a
        // second.
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      }
      g_object_unref(bus);
    }
  }

  // Offers three sizes so that a host can pick the nearest one; without the default icon the array
  // is empty but keeps its type.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (spec.default_window_icon) {
      for (int side : {22, 32, 48}) {
        const std::string px = app_icon_argb(side);
        // The bytes are copied into the variant (22 * 22 * 4 = 1936 for the smallest), so px may
        // go at the end of the turn.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, px.data(), px.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", side, side, bytes);
      }
    }
    return g_variant_builder_end(&b);
  }

  // Names here must match those in kIntrospection. Null means an unknown name, which on_get turns
  // into a bus error.
  GVariant* property(const char* name) const {
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(spec.id.c_str());
    if (n == "Title") return g_variant_new_string("Keelbrix");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    if (n == "ToolTip") {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      // The four parts are icon name, pixmaps, title and text: the tooltip goes in as the title.
      // The unfinished builder is consumed by this call, so it needs no end of its own.
      return g_variant_new("(sa(iiay)ss)", "", &none, spec.tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(spec.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "XAyatanaLabel") return g_variant_new_string(title.c_str());
    if (n == "XAyatanaLabelGuide") return g_variant_new_string("");
    return nullptr;
  }

  // Broadcasts to whoever listens. A null args is for signals without arguments, and a failure to
  // send is ignored.
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", signal, args, nullptr);
  }

  // Blocks for up to five seconds. With no watcher running it fails instead of having the bus
  // start one.
  std::expected<void, std::string> register_with_watcher() {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                              "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &e);
    if (!r) return std::unexpected("no StatusNotifierWatcher took the icon: " + error_text(e, "no answer"));
    g_variant_unref(r);
    return {};
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Copied before the reply, which consumes the invocation that the name may belong to.
    const std::string m = method;
    // Every method is answered with an empty reply before the handler runs, so a slow handler does
    // not keep the host waiting.
    g_dbus_method_invocation_return_value(inv, nullptr);
    TrayIconEvent e;
    if (m == "Activate") {
      // The host sends Activate for the left button's release.
      e = {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up};
    } else if (m == "SecondaryActivate") {
      e = {TrayIconEvent::Kind::click, TrayIconEvent::Button::middle, TrayIconEvent::State::up};
    } else {
      return;  // ContextMenu: the host opens the menu itself; Scroll: nothing
    }
    if (self->spec.on_icon) self->spec.on_icon(e);
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                          gpointer data) {
    GVariant* v = static_cast<Impl*>(data)->property(name);
    // GDBus requires an error to be set whenever a getter returns null.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kb-id"));
    if (id && self->spec.on_menu) self->spec.on_menu(id);
  }

  // A watcher that (re)appears later gets the icon again.
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->first_appearance) {
      self->first_appearance = false;
      return;
    }
    (void)self->register_with_watcher();
  }
};

// Any early return destroys impl, which undoes the steps done so far. One error pointer serves all
// calls: it is still null before each, because a failure returns at once.
std::expected<std::unique_ptr<SniTray>, std::string> SniTray::create(TraySpec spec) {
  auto impl = std::make_unique<Impl>();
  impl->spec = std::move(spec);

  GError* e = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!impl->bus) return std::unexpected("cannot reach the session bus: " + error_text(e, "unknown error"));

  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &e);
  if (!impl->node) return std::unexpected(error_text(e, "bad interface description"));
  // There is no setter because the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_get, nullptr, {}};
  impl->object_id = g_dbus_connection_register_object(impl->bus, kItemPath, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &e);
  if (!impl->object_id) return std::unexpected(error_text(e, "cannot export the icon"));

  // The menu: items carry their identifier; separators none.
  // The root carries the program's name: unlabelled, libdbusmenu answers
  // its own placeholder text for it, which some hosts show as a heading.
  impl->menu_root = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(impl->menu_root, DBUSMENU_MENUITEM_PROP_LABEL, "Keelbrix");
  for (const TrayEntry& entry : impl->spec.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // The item owns a copy of the identifier and frees it when it goes; on_item_activated reads
      // it back under the same key.
      g_object_set_data_full(G_OBJECT(item), "kb-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(Impl::on_item_activated), impl.get());
    }
    dbusmenu_menuitem_child_append(impl->menu_root, item);
    // The root holds its own reference to the child, so the one from creation is dropped here.
    g_object_unref(item);
  }
  // The path must be the one the Menu property answers, or the host would look for the menu in the
  // wrong place.
  impl->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(impl->menu_server, impl->menu_root);

  // The item's well-known name, as the protocol asks.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* r =
      g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", impl->bus_name.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!r) {
    impl->bus_name.clear();
    return std::unexpected("cannot own the icon's bus name: " + error_text(e, "no answer"));
  }
  guint32 reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  if (reply != 1 /* PRIMARY_OWNER */) {
    // Someone else holds the name, so it is cleared to keep the destructor from releasing it.
    impl->bus_name.clear();
    return std::unexpected(std::string("the icon's bus name is taken"));
  }

  // With no watcher to take the icon, creation fails as a whole, and the caller learns that
  // nothing is shown.
  if (auto reg = impl->register_with_watcher(); !reg) return std::unexpected(reg.error());
  // A watcher that starts over later gets the icon again. The watch reports
  // the present watcher at once: that one already has it.
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  Impl::on_watcher_appeared, nullptr, impl.get(), nullptr);
  return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, since deleting an Impl needs its full definition.
SniTray::~SniTray() = default;

const std::string& SniTray::id() const { return impl_->spec.id; }

// The label is stored before the signal goes out, so a host that reads the property in response
// gets the new text.
void SniTray::set_title(std::string_view title) {
  impl_->title = title;
  impl_->emit("XAyatanaNewLabel", g_variant_new("(ss)", impl_->title.c_str(), ""));
}

void SniTray::set_tooltip(std::string_view tooltip) {
  impl_->spec.tooltip = tooltip;
  // This signal carries no text: the host has to read the ToolTip property again.
  impl_->emit("NewToolTip", nullptr);
}

}  // namespace kb
