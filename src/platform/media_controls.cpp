/*
 * Puts the application on the session bus as an MPRIS player, so that desktop media keys and
 * applets can show and steer it. Calls and property reads arrive on the loop thread: calls become
 * key names for the spec's callbacks, and reads are answered from the state that update and clear
 * store. Those two may run on another thread, so the state is guarded by a mutex; after each
 * change they send a signal with the new values.
 */
#include "platform/media_controls.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"

namespace wc::platform {
namespace {

constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// GDBus checks calls against this description before they reach on_call or on_property, so a
// member missing here is refused however the handlers treat it. The order of the two interfaces
// matters: start registers them by index, 0 for the root and 1 for the player.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process. A failed parse is kept too, so each later
// start fails the same way.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = [] {
    ErrorSlot error;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, error.out());
    if (!node) spdlog::error("media controls: {}", error.message());
    return node;
  }();
  return info;
}

// A file:// URI for a readable file; none otherwise.
std::optional<std::string> art_uri(const std::optional<std::string>& path) {
  if (!path || path->empty() || (*path)[0] != '/' || ::access(path->c_str(), R_OK) != 0) return std::nullopt;
  CharsPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

}  // namespace

// The state shared by the loop thread and the callers. The mutex does not cover connection: start
// sets it before create returns, and stop resets it while the destructor waits for the thread, so
// update and clear must not run during destruction. The spec is not changed once the loop has
// started.
struct MediaControls::Impl {
  MediaControlsSpec spec;
  std::mutex mutex;  // guards now and has_media
  NowPlaying now;
  bool has_media = false;
  BusConnection connection;
  guint root_registration = 0;
  guint player_registration = 0;
  LoopThread loop;  // last: joined before the members it uses go

  // Runs on the loop thread, since GDBus delivers an object's calls to the context that is the
  // default where it was registered. A failure halfway needs no cleanup here: LoopThread then runs
  // stop.
  Status start() {
    auto opened = connect_bus(G_BUS_TYPE_SESSION, spec.bus_address);
    if (!opened) return std::unexpected(opened.error());
    connection = std::move(*opened);
    GDBusNodeInfo* node = node_info();
    if (!node) return fail(codes::kDesktopUnavailable, "interface description");
    // There is no setter because the description declares each property read-only.
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_property, nullptr, {}};
    ErrorSlot error;
    root_registration = g_dbus_connection_register_object(connection.get(), kMprisPath, node->interfaces[0], &vtable,
                                                          this, nullptr, error.out());
    if (!root_registration) return fail(codes::kDesktopUnavailable, error.message());
    player_registration = g_dbus_connection_register_object(connection.get(), kMprisPath, node->interfaces[1], &vtable,
                                                            this, nullptr, error.out());
    if (!player_registration) return fail(codes::kDesktopUnavailable, error.message());
    // The name comes last: players are found by it, and whoever sees it appear can already reach
    // both objects.
    if (auto owned = own_bus_name(connection.get(), spec.bus_name); !owned) return owned;
    return {};
  }

  // Runs on the loop thread after the loop has ended, also after a failed start, where an id of 0
  // marks an object that was never registered. The registrations hold a bare pointer to this Impl,
  // so they must go before it does.
  void stop() {
    if (!connection) return;
    if (root_registration) g_dbus_connection_unregister_object(connection.get(), root_registration);
    if (player_registration) g_dbus_connection_unregister_object(connection.get(), player_registration);
    connection.reset();
  }

  // Builds the track's dictionary, which is empty when there is no media. The result is a floating
  // reference, taken over by the builder in changed or by GDBus in on_property.
  GVariant* metadata() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    std::lock_guard lock(mutex);
    if (!has_media) return g_variant_builder_end(&builder);
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path("/org/mpris/MediaPlayer2/wavecask/current"));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(now.title.c_str()));
    const char* artists[] = {now.artist.c_str(), nullptr};
    // MPRIS wants a list of artists. The length, not the null at the end, decides: an empty artist
    // gives an empty list instead of a list with one empty name.
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, now.artist.empty() ? 0 : 1));
    if (!now.album.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(now.album.c_str()));
    // Readability is tested each time the dictionary is built, so artwork deleted in the meantime
    // is left out.
    if (auto uri = art_uri(now.artwork_path)) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(uri->c_str()));
    return g_variant_builder_end(&builder);
  }

  // Returns string literals, so the pointer stays valid after the lock is gone.
  const char* status() {
    std::lock_guard lock(mutex);
    if (!has_media) return "Stopped";
    return now.playing ? "Playing" : "Paused";
  }

  bool playing() {
    std::lock_guard lock(mutex);
    return has_media && now.playing;
  }

  // Call it without holding the mutex: metadata and status each lock it, and std::mutex cannot be
  // locked twice by one thread.
  void changed() {
    if (!connection) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Metadata", metadata());
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status()));
    ErrorSlot error;
    // No destination means all listeners. The list of invalidated properties is empty because the
    // new values are in the signal itself. A failed send is only logged; the stored state can
    // still be read.
    if (!g_dbus_connection_emit_signal(connection.get(), nullptr, kMprisPath, "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged",
                                       g_variant_new("(s@a{sv}@as)", kPlayerInterface, g_variant_builder_end(&changed),
                                                     g_variant_new_strv(nullptr, 0)), error.out()))
      spdlog::debug("media controls: change not sent: {}", error.message());
  }

  // Runs on the loop thread, so a slow callback holds up later calls and property reads. No lock
  // is held around the callbacks, which may therefore call update or clear; they must not destroy
  // the MediaControls, as the loop thread would then join itself.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view name(method);
    // The reply goes out before the action, so the sender does not wait for the callback. Quit,
    // Seek, SetPosition and OpenUri get this empty reply too, and nothing else happens.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string key;
    // PlayPause is settled here from the stored state: "pause" while playing, otherwise "play",
    // also when there is no media. The callback never sees a toggle.
    if (name == "Play") key = "play";
    else if (name == "Pause") key = "pause";
    else if (name == "PlayPause") key = impl->playing() ? "pause" : "play";
    else if (name == "Next") key = "next";
    else if (name == "Previous") key = "previous";
    else if (name == "Stop") key = "stop";
    else if (name == "Raise" && impl->spec.on_raise) impl->spec.on_raise();
    if (!key.empty() && impl->spec.on_key) impl->spec.on_key(key);
  }

  // Serves both interfaces without looking at which one is asked, which works because no property
  // name occurs in both.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view name(property);
    if (name == "Identity") return g_variant_new_string("Wavecask Studio");
    if (name == "DesktopEntry") return g_variant_new_string("wavecask");
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    if (name == "PlaybackStatus") return g_variant_new_string(impl->status());
    if (name == "Metadata") return impl->metadata();
    // Minimum and maximum are equal to the rate, so clients have no other speed to offer.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume") return g_variant_new_double(1.0);
    if (name == "Position") return g_variant_new_int64(0);
    // These are fixed and do not follow the stored state: they stay true with no media as well.
    if (name == "CanRaise" || name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" ||
        name == "CanPause" || name == "CanControl")
      return g_variant_new_boolean(TRUE);
    return g_variant_new_boolean(FALSE);  // CanQuit, HasTrackList, CanSeek
  }
};

Result<std::unique_ptr<MediaControls>> MediaControls::create(MediaControlsSpec spec) {
  auto impl = std::make_unique<Impl>();
  impl->spec = std::move(spec);
  // The bare pointer stays good after the move into MediaControls, since only the unique_ptr moves
  // and the Impl keeps its address. If start fails, the Impl is destroyed on return, which joins
  // the thread after stop has run.
  Impl* raw = impl.get();
  Status status = impl->loop.start("mpris-bus", [raw] { return raw->start(); }, [raw] { raw->stop(); });
  if (!status) return std::unexpected(status.error());
  return std::unique_ptr<MediaControls>(new MediaControls(std::move(impl)));
}

MediaControls::MediaControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete. Its loop member goes first, which ends the thread and runs
// stop while the other members still exist.
MediaControls::~MediaControls() = default;

// Stores the new state in a block of its own, so that the lock is released before changed takes it
// again.
void MediaControls::update(const NowPlaying& now) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->now = now;
    impl_->has_media = true;
  }
  impl_->changed();
}

// Listeners then get an empty Metadata and the status "Stopped"; the player itself stays on the
// bus.
void MediaControls::clear() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->now = {};
    impl_->has_media = false;
  }
  impl_->changed();
}

}  // namespace wc::platform
