/*
 * Turns paths into file URIs and hands them to the desktop, either to a file manager over D-Bus or
 * to the default application through GIO. reveal_path picks between the two by way of the Desktop
 * callbacks: it tries show_item for a regular file and falls back to open_folder. show_item first
 * asks the bus whether a file manager can answer, because its own call expects no reply and so
 * couldn't report a missing one. Settings programs take another path, as child processes tried in
 * order by start_detached.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "core/codes.hpp"
#include "platform/codes.hpp"
#include "platform/glib_handles.hpp"

namespace wc::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr int kBusTimeoutMs = 2000;

// Calls a method of the bus daemon itself and waits for the reply. A failure, or a reply of
// another type than `reply_type`, gives null and a debug line, so callers must test the result.
VariantPtr bus_call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  ErrorSlot error;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method, parameters,
                                               G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                               kBusTimeoutMs, nullptr, error.out()));
  if (!reply) spdlog::debug("bus call {} failed: {}", method, error.message());
  return reply;
}

// True when a file manager runs on the bus or the bus can start one.
bool file_manager_present(GDBusConnection* bus) {
  // A failed query counts like "no owner": the list of startable names below still gets its
  // chance.
  if (auto owned = bus_call(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return true;
  }
  auto names = bus_call(bus, "ListActivatableNames", nullptr, "(as)");
  if (!names) return false;
  VariantPtr list(g_variant_get_child_value(names.get(), 0));
  gsize count = 0;
  // g_variant_get_strv allocates just the array; the strings belong to `list`, so the array alone
  // is freed and `list` has to outlive the loop.
  std::unique_ptr<const gchar*, GFree> strv(g_variant_get_strv(list.get(), &count));
  for (gsize i = 0; i < count; ++i)
    if (std::string_view(strv.get()[i]) == kFileManagerName) return true;
  return false;
}

}  // namespace

Result<std::string> file_uri(const fs::path& path) {
  ErrorSlot error;
  // GLib refuses a relative path here, which is how open_file, without a check of its own, reports
  // one as an invalid path.
  CharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return fail(wc::codes::kInvalidPath, error.message());
  return std::string(uri.get());
}

Status show_item(const fs::path& file, const std::string& bus_address) {
  if (!file.is_absolute()) return fail(wc::codes::kInvalidPath, file.string());
  auto uri = file_uri(file);
  if (!uri) return std::unexpected(uri.error());

  // One slot serves the calls below, since every failure that fills it returns at once.
  ErrorSlot error;
  ObjectPtr<GDBusConnection> bus;
  bool private_bus = !bus_address.empty();
  if (private_bus) {
    // The message-bus flag makes GLib register with the bus (its Hello call); without that the bus
    // wouldn't route the calls that follow.
    bus.reset(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
  } else {
    // An "autolaunch:" address would start a bus of our own, where no file manager lives.
    CharsPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return fail(codes::kDesktopUnavailable, error.message());
    if (std::string_view(address.get()).starts_with("autolaunch:"))
      return fail(codes::kDesktopUnavailable, "no session bus");
    // The process-wide connection stays open, so a file manager that is still starting
    // receives the call even after we returned.
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }
  if (!bus) return fail(codes::kDesktopUnavailable, error.message());
  if (!file_manager_present(bus.get())) return fail(codes::kDesktopUnavailable, "no file manager on the bus");

  // g_variant_new consumes the builder through "as", so it needs no clearing afterwards. The empty
  // string after it is the startup id.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri->c_str());
  // No callback: the message goes out marked as expecting no reply, and nobody waits.
  g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
  // The call above just queues the message. Flushing writes it out before the private connection
  // is closed, and reports a broken connection as a failure.
  if (!g_dbus_connection_flush_sync(bus.get(), nullptr, error.out()))
    return fail(codes::kDesktopUnavailable, error.message());
  if (private_bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return {};
}

Status open_uri(const std::string& uri) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    return fail(codes::kLaunchFailed, error.message());
  return {};
}

Status open_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return fail(wc::codes::kInvalidPath, folder.string());
  auto uri = file_uri(folder);
  if (!uri) return std::unexpected(uri.error());
  return open_uri(*uri);
}

Status open_file(const fs::path& file) {
  auto uri = file_uri(file);
  if (!uri) return std::unexpected(uri.error());
  return open_uri(*uri);
}

Desktop session_desktop() {
  return Desktop{
      .show_item = [](const fs::path& file) { return show_item(file); },
      .open_folder = [](const fs::path& folder) { return open_folder(folder); },
  };
}

Status reveal_path(const fs::path& path, const Desktop& desktop) {
  if (!path.is_absolute()) return fail(wc::codes::kInvalidPath, path.string());
  // With the error code, a path that can't be examined doesn't throw; it counts as no regular file
  // and goes on to the parent folder.
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    auto shown = desktop.show_item(path);
    // Success means that the message was sent, not that a window has appeared.
    if (shown) return shown;
    spdlog::debug("file manager unavailable ({}), opening the folder instead", shown.error().text());
    return desktop.open_folder(path.parent_path());
  }
  fs::path target = path;
  // A trailing slash leaves an empty filename, and parent_path would then strip just the slash.
  // "/a/b/" becomes "/a/b" first, so that "/a" is opened below and not the folder itself.
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();  // "/a/b/"
  if (!target.has_relative_path()) return {};  // the root has no parent to open
  return desktop.open_folder(target.parent_path());
}

// The index counts skipped empty candidates too: for {{}, {"x"}} a started "x" answers 1. Starting
// is all that counts; a program that exits with an error right away is still the answer. When all
// fail, the error names the last one tried.
Result<std::size_t> start_detached(std::span<const std::vector<std::string>> candidates) {
  std::string last_error = "no program given";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].empty()) continue;
    std::vector<const gchar*> argv;
    // The pointers borrow from `candidates`, which outlives the spawn call; GLib finds the end of
    // the list by the null added next.
    for (const auto& word : candidates[i]) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    ErrorSlot error;
    // GLib reaps the child on its own worker thread once our reference is gone.
    ObjectPtr<GSubprocess> child(g_subprocess_newv(
        argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        error.out()));
    if (child) return i;
    last_error = candidates[i].front() + ": " + error.message();
  }
  return fail(codes::kLaunchFailed, last_error);
}

Status open_sound_settings() {
  static const std::vector<std::vector<std::string>> programs = {
      {"gnome-control-center", "sound"},
      {"pavucontrol"},
  };
  auto started = start_detached(programs);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace wc::platform
