/*
 * Plays the panel's side of tray icons on a bus. Incoming registrations and NewIcon signals are
 * put into the two inboxes by the callbacks given to the bus service; outgoing calls go through
 * one blocking helper on that service's connection, which reports failures and returns null. The
 * callbacks use the inboxes and the host flag, so these members are declared before the service
 * and outlive it.
 */
#include "testing/fake_tray_watcher.hpp"

#include <gtest/gtest.h>

namespace wc::testing {
namespace {

constexpr const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)xml";

// Calls go to these fixed object paths, whatever the icon registered, so an icon under test has to
// export its item and its menu exactly here.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

}  // namespace

FakeTrayWatcher::FakeTrayWatcher(const std::string& address, bool host_registered)
    : host_registered_(host_registered),
      service_(address, "org.kde.StatusNotifierWatcher",
               {{.path = "/StatusNotifierWatcher",
                 .xml = kWatcherXml,
                 .call = [this](const std::string& method, GVariant* parameters) -> GVariant* {
                   // Both methods in the XML take a single string, so one unpacking serves both.
                   // "&s" only borrows the text from the parameters; joining it into a new string
                   // makes the copy that is kept.
                   const gchar* service = nullptr;
                   g_variant_get(parameters, "(&s)", &service);
                   registered.put(method + " " + service);
                   return nullptr;
                 },
                 .property = [this](const std::string& name) -> GVariant* {
                   if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_registered_);
                   if (name == "ProtocolVersion") return g_variant_new_int32(0);
                   // Stays empty even after registrations, which can be seen only in the inbox.
                   if (name == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                   return nullptr;
                 }}},
               {{.interface = kItemInterface,
                 .member = "NewIcon",
                 .on_signal = [this](const std::string& sender, GVariant*) { new_icons.put(sender); }}}) {
  report_error = [](const std::string& what) { ADD_FAILURE() << what; };
}

// Blocks for up to 30 seconds. Takes over the floating reference of the parameters, so callers
// don't free them, but a reply that isn't null belongs to the caller. With a reply type given, an
// answer of another type counts as a failure; null accepts any type.
GVariant* FakeTrayWatcher::call(const std::string& item, const char* path, const char* interface, const char* method,
                                GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(service_.connection(), item.c_str(), path, interface, method,
                                                parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
  if (!reply) {
    report_error(std::string(method) + ": " + error->message);
    g_error_free(error);
  }
  return reply;
}

void FakeTrayWatcher::activate(const std::string& item, int x, int y) {
  if (GVariant* r = call(item, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", x, y), nullptr))
    g_variant_unref(r);
}

void FakeTrayWatcher::secondary_activate(const std::string& item) {
  if (GVariant* r = call(item, kItemPath, kItemInterface, "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr))
    g_variant_unref(r);
}

// A failed call and an icon without pictures both give a pixmap of 0 by 0 with no bytes.
FakeTrayWatcher::Pixmap FakeTrayWatcher::icon_pixmap(const std::string& item) {
  Pixmap pixmap;
  GVariant* reply = call(item, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, "IconPixmap"), "(v)");
  if (!reply) return pixmap;
  // Get wraps the property in a variant; this takes the array of pictures out of it, with a
  // reference of its own.
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_n_children(value) > 0) {
    GVariant* bytes = nullptr;
    g_variant_get_child(value, 0, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
    gsize size = 0;
    auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
    // The data belongs to the variant, so it is copied before the reference is dropped.
    pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return pixmap;
}

std::vector<TrayMenuEntry> FakeTrayWatcher::menu(const std::string& item, unsigned* revision) {
  std::vector<TrayMenuEntry> entries;
  // Asks for the root entry 0, with -1 for unlimited depth and an empty name list for every
  // property.
  GVariant* reply = call(item, kMenuPath, kMenuInterface, "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!reply) return entries;
  guint32 rev = 0;
  gint32 root = -1;
  GVariant* props = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}av))", &rev, &root, &props, &children);
  // Written only after a successful call, so on failure the caller's value stays as it was.
  if (revision) *revision = rev;
  GVariant* child = nullptr;
  // Only the root's direct children become entries. Each step hands out a new reference that has
  // to be dropped in the loop.
  while (g_variant_iter_next(children, "v", &child)) {
    gint32 id = 0;
    GVariant* child_props = nullptr;
    // The null skips the child's own submenu.
    g_variant_get(child, "(i@a{sv}av)", &id, &child_props, nullptr);
    TrayMenuEntry entry{id, {}, {}};
    const gchar* text = nullptr;
    // A property that is absent or not a string leaves its field empty. The borrowed text is
    // copied before child_props is released.
    if (g_variant_lookup(child_props, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(child_props, "type", "&s", &text)) entry.type = text;
    entries.push_back(entry);
    g_variant_unref(child_props);
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  g_variant_unref(props);
  g_variant_unref(reply);
  return entries;
}

// Announces the root menu, id 0. The boolean answer is checked for its type and then dropped.
void FakeTrayWatcher::menu_about_to_show(const std::string& item) {
  if (GVariant* r = call(item, kMenuPath, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0), "(b)"))
    g_variant_unref(r);
}

// The id is one that menu() returned. The event carries a dummy integer as its data and 0 as its
// timestamp.
void FakeTrayWatcher::click_menu_entry(const std::string& item, int id) {
  if (GVariant* r = call(item, kMenuPath, kMenuInterface, "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr))
    g_variant_unref(r);
}

}  // namespace wc::testing
