/*
 * Puts a tray icon on the session bus and serves its menu. Start, run on the loop thread, exports
 * the item and the menu, takes a bus name and then watches for the tray watcher, sending a
 * registration whenever one appears. From then on the host pulls: property and method handlers
 * build their answers from the icon, the menu and its revision, which a mutex guards. The setters
 * swap that data under the mutex and then emit a signal, so that the host asks again. User
 * callbacks run after the D-Bus reply has been sent and with the mutex free.
 */
#include "platform/status_notifier.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"

namespace wc::platform {
namespace {

// The registration call passes only a bus name, and for that form the watcher looks for the item
// at this very path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kStatusNotifierCallTimeoutMs = 5000;

// GDBus checks incoming calls against this description before it calls a handler, so the format
// strings in on_item_call rely on these signatures. A property added here also needs a branch in
// on_item_property.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The same contract as for the item: on_menu_call unpacks its parameters by these signatures, and
// GDBus checks the replies against the "out" arguments.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed once; lives for the process.
GDBusInterfaceInfo* interface_info(const char* xml) {
  ErrorSlot error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, error.out());
  if (!node) {
    spdlog::error("tray: bad interface description: {}", error.message());
    std::abort();
  }
  // The interface belongs to the node, so the node keeps its reference; releasing it would leave
  // this pointer dangling.
  return node->interfaces[0];
}

// The function-local static makes the first call parse the text and later calls share the result,
// even when several items start on different threads.
GDBusInterfaceInfo* item_interface() {
  static GDBusInterfaceInfo* info = interface_info(kItemXml);
  return info;
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = interface_info(kMenuXml);
  return info;
}

// Counts across all items in the process, so that two of them with the same pid still get
// different bus names, ending in -1 and -2.
std::atomic<unsigned> items_created{0};

// dbusmenu takes "_" as the mark of a mnemonic; a literal one is written twice.
std::string menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "save_as" goes out as "save__as", which the host shows with a single underscore.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// a(iiay): the icon in the one size we have.
GVariant* pixmaps(const RgbaImage& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // An image whose byte count does not fit its size yields an empty array, not a broken pixmap. A
  // 22 x 22 icon must have 22 * 22 * 4 = 1936 bytes. The default RgbaImage fails here too, which
  // is how callers get an empty list.
  if (image.width && image.height && image.rgba.size() == std::size_t{image.width} * image.height * 4) {
    auto argb = argb32_big_endian(image);
    // The bytes are copied into the variant, so argb may go out of scope before the variant does.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

using PropertyNames = std::vector<std::string>;

PropertyNames read_names(GVariant* strings) {
  PropertyNames names;
  GVariantIter iter;
  g_variant_iter_init(&iter, strings);
  // "&s" lends a pointer into the variant instead of allocating, so there is nothing to free;
  // emplace_back makes the copy that outlives it.
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  return names;
}

std::vector<gint32> read_ids(GVariant* ids) {
  std::vector<gint32> out;
  gsize count = 0;
  // This points into the variant's own memory, hence the copy into a vector. An empty array gives
  // a count of 0 and an empty vector.
  auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
  out.assign(values, values + count);
  return out;
}

}  // namespace

struct StatusNotifierItem::Impl {
  using Menu = std::optional<std::vector<TrayMenuItem>>;

  // These five are filled in before the thread starts and not changed afterwards, so the handlers
  // read them without the mutex.
  std::string id;
  std::string title;
  std::string address;
  StatusNotifierEvents events;
  std::string bus_name;

  std::mutex mutex;  // guards icon, menu and revision
  RgbaImage icon;
  Menu menu;
  // Goes up by one with each set_menu, so the first change is announced as revision 2.
  std::uint32_t revision = 1;

  BusConnection connection;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watch = 0;
  LoopThread loop;  // last: joined before the members it uses go

  // GLib delivers object calls and name changes in the main context of the thread that asks for
  // them, so this has to run on the loop thread. The order matters as well: the objects exist
  // before the name is owned, and the name is owned before the watcher is told of it, so a host
  // that follows the name finds something to read.
  Status start() {
    auto opened = connect_bus(G_BUS_TYPE_SESSION, address);
    if (!opened) return std::unexpected(opened.error());
    connection = std::move(*opened);
    ErrorSlot error;
    // The null entry is the property setter: every property in both descriptions is read-only.
    static const GDBusInterfaceVTable item_vtable = {&Impl::on_item_call, &Impl::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {&Impl::on_menu_call, &Impl::on_menu_property, nullptr, {}};
    item_registration = g_dbus_connection_register_object(connection.get(), kItemPath, item_interface(),
                                                          &item_vtable, this, nullptr, error.out());
    // GLib hands out ids above zero, so 0 means the registration failed and the error slot is
    // filled.
    if (!item_registration) return fail(codes::kDesktopUnavailable, error.message());
    menu_registration = g_dbus_connection_register_object(connection.get(), kMenuPath, menu_interface(),
                                                          &menu_vtable, this, nullptr, error.out());
    if (!menu_registration) return fail(codes::kDesktopUnavailable, error.message());

    if (auto owned = own_bus_name(connection.get(), bus_name); !owned) return owned;

    // Registers now when a watcher runs, and again whenever one (re)starts.
    watch = g_bus_watch_name_on_connection(connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           &Impl::on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

  // Copes with a start that got only part of the way: each id is still 0 until its step succeeded.
  // The watch goes first so that no new registration is begun, and the connection goes last
  // because unregistering the objects needs it.
  void stop() {
    if (watch) g_bus_unwatch_name(watch);
    if (!connection) return;
    if (item_registration) g_dbus_connection_unregister_object(connection.get(), item_registration);
    if (menu_registration) g_dbus_connection_unregister_object(connection.get(), menu_registration);
    connection.reset();
  }

  // The null destination broadcasts the signal to whoever listens. `parameters` may be a fresh
  // floating variant, which the call takes over, or null for a signal without arguments. A failure
  // is logged and not reported to the caller.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    ErrorSlot error;
    if (!g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, signal, parameters, error.out()))
      spdlog::debug("tray: signal {} not sent: {}", signal, error.message());
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The call goes to the owner's unique name, that is, to the very instance that just appeared.
    // It is asynchronous, so the loop stays free to answer the watcher's questions about the item
    // meanwhile.
    g_dbus_connection_call(
        bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", impl->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kStatusNotifierCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // No pointer to the Impl is passed along, so a late reply touches nothing of it. A
          // refusal is not retried until a watcher appears again.
          ErrorSlot error;
          VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (!reply) spdlog::debug("tray: the watcher refused the icon: {}", error.message());
        },
        nullptr);
  }

  // --- the item ---

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view name(method);
    gint32 x = 0, y = 0;
    // Scroll carries "(is)" and the other three methods "(ii)"; unpacking with the wrong format
    // would be a GLib usage error. Scroll is answered and otherwise ignored.
    if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Answered first: the host need not wait while a window opens.
    const StatusNotifierEvents& events = impl->events;
    if (name == "Activate" && events.activate) events.activate(x, y);
    else if (name == "SecondaryActivate" && events.secondary_activate) events.secondary_activate(x, y);
    else if (name == "ContextMenu" && events.context_menu) events.context_menu();
  }

  // GDBus takes over the returned variant. A null return must come with `error` set, as at the
  // end.
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(impl->id.c_str());
    if (name == "Title") return g_variant_new_string(impl->title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // False tells the host that the item can be activated and is not just a menu, which is what
    // lets a primary click arrive as Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "IconPixmap") {
      // set_icon may replace the pixels from another thread. The variant holds its own copy, so
      // the lock can end with the return.
      std::lock_guard lock(impl->mutex);
      return pixmaps(impl->icon);
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({});
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), impl->title.c_str(), "");
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // --- the menu: entry n of the list has the id n + 1; the root is 0 ---

  static bool wanted(const PropertyNames& names, std::string_view key) {
    // In dbusmenu an empty list of names asks for all properties.
    return names.empty() || std::ranges::find(names, key) != names.end();
  }

  // Null when `id` names no entry.
  static GVariant* properties_of(const Menu& menu, gint32 id, const PropertyNames& names) {
    // Reads the menu without locking, so the caller holds the mutex. The result is a floating
    // variant that the caller must hand on to a container or sink.
    std::size_t count = menu ? menu->size() : 0;
    // With three entries the ids 0 to 3 are valid and 3 reads index 2; 4 and -1 give null. Without
    // a menu only the root, 0, exists.
    if (id < 0 || static_cast<std::size_t>(id) > count) return nullptr;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (id == 0) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuItem& item = (*menu)[static_cast<std::size_t>(id - 1)];
      if (item.separator) {
        if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      } else {
        if (wanted(names, "label"))
          g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(item.label).c_str()));
        if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
      }
    }
    return g_variant_builder_end(&props);
  }

  // Needs the mutex held, like properties_of. The menu is flat, so the recursion goes one level:
  // the root asks for each child with depth 0.
  static GVariant* layout_of(const Menu& menu, gint32 id, gint32 depth, const PropertyNames& names) {
    GVariant* props = properties_of(menu, id, names);
    if (!props) return nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of -1 means all levels, so the test is for non-zero rather than positive. Depth 0
    // returns the root's properties with no children. The child ids stay within the menu's size,
    // so the nested calls cannot return null.
    if (id == 0 && depth != 0 && menu) {
      for (gint32 child = 1; child <= static_cast<gint32>(menu->size()); ++child)
        g_variant_builder_add(&children, "v", layout_of(menu, child, 0, names));
    }
    return g_variant_new("(i@a{sv}av)", id, props, &children);
  }

  // The chosen entry's id text, or none for the root, separators and unknown ids.
  std::optional<std::string> entry_id(gint32 id) {
    // The id text is copied out under the lock, so the callback can still use it after another
    // thread has replaced the menu.
    std::lock_guard lock(mutex);
    if (!menu || id < 1 || static_cast<std::size_t>(id) > menu->size()) return std::nullopt;
    const TrayMenuItem& item = (*menu)[static_cast<std::size_t>(id - 1)];
    if (item.separator) return std::nullopt;
    return item.id;
  }

  bool known(gint32 id) {
    // Unlike entry_id this accepts the root and separators: an event for them is valid even though
    // it may lead to nothing.
    std::lock_guard lock(mutex);
    return id >= 0 && static_cast<std::size_t>(id) <= (menu ? menu->size() : 0);
  }

  // What an event asks of us, run after the reply went out.
  std::move_only_function<void()> action_for(gint32 id, std::string_view event) {
    // Only picks the work and does not run it; an empty function means nothing to do. "opened"
    // counts for the root alone, "clicked" for real entries, and other events are dropped. A host
    // that sends both AboutToShow for the root and "opened" triggers the context_menu callback for
    // each.
    if (id == 0 && event == "opened") return [this] { context_menu(); };
    if (event != "clicked") return nullptr;
    auto chosen = entry_id(id);
    if (!chosen || !events.menu_item) return nullptr;
    return [this, chosen = std::move(*chosen)] { events.menu_item(chosen); };
  }

  void context_menu() {
    if (events.context_menu) events.context_menu();
  }

  // GDBus wants exactly one answer per invocation, so each branch returns once it has answered.
  // Branches that run callbacks do so last and without the mutex, which is not recursive: a
  // context_menu callback that calls set_menu would otherwise deadlock.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view name(method);
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* raw_names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &raw_names);
      VariantPtr names(raw_names);
      // One lock covers both the layout and the revision in the reply, so the number belongs to
      // the layout it is sent with.
      std::lock_guard lock(impl->mutex);
      GVariant* layout = layout_of(impl->menu, parent, depth, read_names(names.get()));
      if (!layout)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                          "unknown menu entry");
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", impl->revision, layout));
    }
    if (name == "GetGroupProperties") {
      GVariant* raw_ids = nullptr;
      GVariant* raw_names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &raw_ids, &raw_names);
      VariantPtr ids(raw_ids), names(raw_names);
      PropertyNames wanted_names = read_names(names.get());
      std::lock_guard lock(impl->mutex);
      std::vector<gint32> asked = read_ids(ids.get());
      // An empty id list asks for every entry, root included: a menu of two entries gives 0, 1 and
      // 2.
      if (asked.empty())
        for (gint32 id = 0; id <= static_cast<gint32>(impl->menu ? impl->menu->size() : 0); ++id) asked.push_back(id);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      // Unknown ids are left out of the answer; they do not fail the whole call.
      for (gint32 id : asked)
        if (GVariant* props = properties_of(impl->menu, id, wanted_names))
          g_variant_builder_add(&out, "(i@a{sv})", id, props);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    }
    if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &key);
      VariantPtr props;
      {
        std::lock_guard lock(impl->mutex);
        // The new variant is floating; ref_sink turns that into a reference of our own that props
        // can hold once the lock is gone.
        if (GVariant* found = properties_of(impl->menu, id, {key})) props.reset(g_variant_ref_sink(found));
      }
      // An unknown id and a property the entry lacks, such as "label" on a separator, both end in
      // the same error.
      VariantPtr value(props ? g_variant_lookup_value(props.get(), key, nullptr) : nullptr);
      if (!value)
        return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                          "unknown menu entry or property");
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    }
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // The action carries its own copy of the entry's id text, so running it after the reply does
      // not depend on the parameters.
      auto action = impl->action_for(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (action) action();
      return;
    }
    if (name == "EventGroup") {
      GVariantIter* list = nullptr;
      g_variant_get(parameters, "(a(isvu))", &list);
      std::vector<std::move_only_function<void()>> actions;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      // With three entries, events for 1, 9 and 0 put 9 into the error list, while the others may
      // each yield an action. The actions are collected first and run in the order received, after
      // the single reply.
      while (g_variant_iter_next(list, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (!impl->known(id)) g_variant_builder_add(&errors, "i", id);
        else if (auto action = impl->action_for(id, event)) actions.push_back(std::move(action));
      }
      g_variant_iter_free(list);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (auto& action : actions) action();
      return;
    }
    if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      // Answers "no update needed" before the callback has run. If the callback then calls
      // set_menu, the host learns of it through LayoutUpdated.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      if (id == 0) impl->context_menu();
      return;
    }
    if (name == "AboutToShowGroup") {
      GVariant* raw_ids = nullptr;
      g_variant_get(parameters, "(@ai)", &raw_ids);
      VariantPtr ids(raw_ids);
      std::vector<gint32> asked = read_ids(ids.get());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      // The callback runs once for the whole group, even if the root is listed twice.
      if (std::ranges::find(asked, 0) != asked.end()) impl->context_menu();
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
    std::string_view name(property);
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(StatusNotifierSpec spec) {
  auto impl = std::make_unique<Impl>();
  impl->id = std::move(spec.id);
  impl->title = std::move(spec.title);
  impl->address = std::move(spec.bus_address);
  impl->events = std::move(spec.events);
  impl->icon = std::move(spec.icon);
  impl->menu = std::move(spec.menu);
  // All fields are set before loop.start, while no other thread can see the Impl.
  impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_created);

  // The Impl lives on the heap, so this pointer stays valid when the unique_ptr is moved into the
  // item below.
  Impl* raw = impl.get();
  Status status = impl->loop.start("tray-bus", [raw] { return raw->start(); }, [raw] { raw->stop(); });
  if (!status) return std::unexpected(status.error());  // the thread has ended; the Impl joins it
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
StatusNotifierItem::~StatusNotifierItem() = default;

// The pixels are not checked here; a size that does not match shows up as an empty IconPixmap. The
// signal carries no data, so it is sent after the new icon is in place and the host reads that.
void StatusNotifierItem::set_icon(RgbaImage icon) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->icon = std::move(icon);
  }
  impl_->emit(kItemPath, kItemInterface, "NewIcon", nullptr);
}

void StatusNotifierItem::set_menu(std::optional<std::vector<TrayMenuItem>> menu) {
  std::uint32_t revision = 0;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->menu = std::move(menu);
    // The number is copied under the lock, so the signal names the revision of this change even if
    // another thread sets a menu right after. Parent 0 in the signal tells the host to reload from
    // the root.
    revision = ++impl_->revision;
  }
  impl_->emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name; }

// Opens a connection for this one question and blocks the calling thread, for up to five seconds
// while it waits for the reply. Each failure on the way counts as "no host".
bool tray_host_present(const std::string& bus_address) {
  auto bus = connect_bus(G_BUS_TYPE_SESSION, bus_address);
  if (!bus) return false;
  ErrorSlot error;
  // No auto-start: a watcher that has to be started has no host yet either.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus->get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kStatusNotifierCallTimeoutMs, nullptr, error.out()));
  if (!reply) return false;
  GVariant* raw_value = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_value);
  VariantPtr value(raw_value);
  // The reply's type guarantees a variant but not what is inside it, so the type is checked before
  // the boolean is read.
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

std::vector<std::uint8_t> argb32_big_endian(const RgbaImage& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  // Alpha moves to the front: R, G, B, A of 10, 20, 30, 255 becomes 255, 10, 20, 30. The bound i +
  // 3 keeps a cut-off last pixel from being read past the end; its output bytes stay 0.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

}  // namespace wc::platform
