/*
 * Answers the "plugin:" commands a page or the command client sends and passes the others on to
 * the application's router. A facility call is first matched against the grants of its window
 * label; then its JSON arguments are checked and the work goes to the window host or the URL
 * opener. Dialogs reply through a callback that owns the responder, while the other facilities
 * reply before the call returns. The window host is read anew at each call, and calls that need it
 * fail with WINDOW_HOST_STOPPED when there is none.
 */
#include "shell/page_facilities.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "shell/headless_window_host.hpp"
#include "shell/socket_messages.hpp"

namespace wc::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FacilityGrant {
  std::string_view facility;
  std::initializer_list<std::string_view> commands;
};

// What the main window may call: the core sets, dialogs, the opener, and the few setters the
// pages need (title, full screen, dragging, zoom). The back end does window management,
// notifications and window state natively, so those are granted to no page.
constexpr std::array<std::string_view, 102> kMainGrants = {
    "app|bundle_type", "app|identifier", "app|name", "app|register_listener", "app|remove_listener",
    "app|supports_multiple_windows", "app|version", "app|shell_version",
    "dialog|message", "dialog|open", "dialog|save",
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
    "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
    "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at",
    "menu|set_accelerator", "menu|set_as_app_menu", "menu|set_as_help_menu_for_nsapp",
    "menu|set_as_window_menu", "menu|set_as_windows_menu_for_nsapp", "menu|set_checked", "menu|set_enabled",
    "menu|set_icon", "menu|set_text", "menu|text",
    "opener|open_path", "opener|open_url", "opener|reveal_item_in_dir",
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve_directory",
    "resources|close",
    "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip", "tray|set_visible",
    "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|set_webview_zoom",
    "webview|webview_position", "webview|webview_size",
    "window|activity_name", "window|available_monitors", "window|current_monitor", "window|cursor_position",
    "window|get_all_windows", "window|inner_position", "window|inner_size", "window|internal_toggle_maximize",
    "window|is_always_on_top", "window|is_closable", "window|is_decorated", "window|is_enabled",
    "window|is_focused", "window|is_fullscreen", "window|is_maximizable", "window|is_maximized",
    "window|is_minimizable", "window|is_minimized", "window|is_resizable", "window|is_visible",
    "window|monitor_from_point", "window|outer_position", "window|outer_size", "window|primary_monitor",
    "window|scale_factor", "window|scene_identifier", "window|set_fullscreen", "window|set_title",
    "window|start_dragging", "window|theme", "window|title",
};
// The tray panel listens to events and sets its zoom, nothing else.
constexpr std::array<std::string_view, 3> kTrayGrants = {"event|listen", "event|unlisten", "webview|set_webview_zoom"};

// The grant tables hold names without this prefix: "plugin:event|listen" is looked up as
// "event|listen".
constexpr std::string_view kPrefix = "plugin:";
constexpr double kMinZoom = 0.2;
constexpr double kMaxZoom = 5.0;

// An empty label stands for the command client, which has no window.
std::string refusal_text(std::string_view key, std::string_view label) {
  return "Command " + std::string(key) + " not allowed on window \"" +
         (label.empty() ? std::string("client") : std::string(label)) + "\"";
}

// A missing member and one of another type both read as empty, so callers cannot tell them apart.
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Lenient about the members: a wrong type falls back to the default or is skipped. Only options
// that are present but not an object fail, so {} passes while {"options": null} does not.
Result<FileDialog> read_file_dialog(const json& args, const std::string& parent) {
  const json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
  if (!options.is_object()) return fail("INVALID_ARGS", "options must be an object");
  FileDialog dialog;
  dialog.parent = parent;
  dialog.title = text_member(options, "title");
  dialog.directory = flag_member(options, "directory");
  dialog.multiple = flag_member(options, "multiple");
  if (auto path = text_member(options, "defaultPath"); !path.empty()) dialog.default_path = fs::path(path);
  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      // A filter with no usable extensions is still kept, with an empty list.
      FileFilter filter{text_member(f, "name"), {}};
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      dialog.filters.push_back(std::move(filter));
    }
  }
  return dialog;
}

JsonText json_answer(const json& value) { return JsonText{dump_json(value)}; }

}  // namespace

// Names must match exactly, and a label other than main or tray is granted nothing. That includes
// the empty label of the command client.
bool facility_granted(std::string_view key, std::string_view label) {
  if (!key.starts_with(kPrefix)) return false;
  const auto name = key.substr(kPrefix.size());
  if (label == "main") return std::ranges::find(kMainGrants, name) != kMainGrants.end();
  if (label == "tray") return std::ranges::find(kTrayGrants, name) != kTrayGrants.end();
  return false;
}

bool opener_url_admitted(std::string_view url) {
  // Compared without regard to case, as address schemes are.
  auto starts = [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    return std::ranges::equal(url.substr(0, scheme.size()), scheme,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return starts("mailto:") || starts("tel:") || starts("http://") || starts("https://");
}

FacilityRouter::FacilityRouter(CommandRouter& app, PageFacilityServices services)
    : app_(app), services_(std::move(services)) {}

// Returns true for any prefixed command, even a refused one, because the refusal is already sent
// through the responder. For the rest the result is the application router's.
bool FacilityRouter::invoke(Invocation invocation, Responder respond) {
  if (!invocation.command.starts_with(kPrefix)) return app_.invoke(std::move(invocation), std::move(respond));
  run_facility(std::move(invocation), std::move(respond));
  return true;
}

// Each path either answers the responder once or moves it into a dialog's callback, and then
// returns so that no later branch can use it again. key, label and args refer into call, which
// must therefore stay unmoved until the end.
void FacilityRouter::run_facility(Invocation call, Responder respond) {
  const std::string& key = call.command;
  const std::string& label = call.window_label;
  const json& args = call.args;

  HeadlessWindowHost* scripted = scripted_.load();
  // Handled before the grant check because neither table lists this command. Without a scripted
  // host, or from a window, it falls through and is refused like any ungranted name.
  if (key == "plugin:test|dialog_answer" && label.empty() && scripted) {
    if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
      std::vector<fs::path> paths;
      for (const auto& p : args["paths"])
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
      scripted->script_file_answer(std::move(paths));
    } else if (args.is_object() && args.contains("button")) {
      const auto& b = args["button"];
      // {"button": 1} queues choice 1; null, -1 or a text queues a dismissal.
      scripted->script_message_answer(b.is_number_unsigned() ? std::optional<std::size_t>(b.get<std::size_t>())
                                                             : std::nullopt);
    } else {
      return respond(CommandFailure{"dialog_answer needs paths or button"});
    }
    return respond(json_answer(nullptr));
  }
  if (!facility_granted(key, label)) {
    spdlog::debug("shell: refused {} from {}", key, label.empty() ? "client" : label);
    return respond(CommandFailure{refusal_text(key, label)});
  }
  // Loaded once, so the null test and the later use see the same pointer.
  WindowHost* host = host_.load();

  if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
    if (!host) return respond(CommandFailure{"WINDOW_HOST_STOPPED"});
    auto dialog = read_file_dialog(args, label);
    if (!dialog) return respond(CommandFailure{dialog.error().text()});
    const bool open = key == "plugin:dialog|open";
    // Read before the dialog is moved away. A save dialog gives one path even when the options ask
    // for multiple.
    const bool many = open && dialog->multiple;
    // The reply's shape follows the request, not the number of files: with multiple set, one file
    // gives ["/a"], otherwise "/a". No paths means dismissed and gives null in both cases.
    auto answer = [respond = std::move(respond), many](std::vector<fs::path> paths) mutable {
      if (paths.empty()) return respond(json_answer(nullptr));
      if (!many) return respond(json_answer(paths.front().string()));
      json list = json::array();
      for (const auto& p : paths) list.push_back(p.string());
      respond(json_answer(list));
    };
    if (open)
      host->open_file_dialog(std::move(*dialog), std::move(answer));
    else
      host->save_file_dialog(std::move(*dialog), std::move(answer));
    return;
  }
  if (key == "plugin:dialog|message") {
    if (!host) return respond(CommandFailure{"WINDOW_HOST_STOPPED"});
    if (!args.is_object()) return respond(CommandFailure{"message needs an object"});
    MessageDialog dialog;
    dialog.parent = label;
    dialog.title = text_member(args, "title");
    dialog.text = text_member(args, "message");
    const auto kind = text_member(args, "kind");
    dialog.level = kind == "error" ? DialogLevel::error : kind == "warning" ? DialogLevel::warning : DialogLevel::info;
    // Entries that are not text are dropped and later ones move up: ["OK", 5, "Cancel"] leaves
    // Cancel at index 1.
    if (auto it = args.find("buttons"); it != args.end() && it->is_array())
      for (const auto& b : *it)
        if (b.is_string()) dialog.buttons.push_back(b.get<std::string>());
    host->message_dialog(std::move(dialog), [respond = std::move(respond)](std::optional<std::size_t> chosen) mutable {
      // This tests whether a button was chosen, not which one, so button 0 answers 0 and not null.
      respond(chosen ? json_answer(*chosen) : json_answer(nullptr));
    });
    return;
  }
  if (key == "plugin:opener|open_url") {
    const auto url = args.is_object() ? text_member(args, "url") : std::string();
    // A missing url reads as empty, matches no scheme and is refused here, before the opener is
    // asked.
    if (!opener_url_admitted(url)) return respond(CommandFailure{"URL not allowed: " + url});
    if (!services_.open_url) return respond(CommandFailure{"no desktop to open addresses"});
    if (auto opened = services_.open_url(url); !opened) return respond(CommandFailure{opened.error().text()});
    return respond(json_answer(nullptr));
  }
  if (key == "plugin:webview|set_webview_zoom") {
    if (!host) return respond(CommandFailure{"WINDOW_HOST_STOPPED"});
    // Both arms must give an iterator of args itself, as the next line compares it with
    // args.end().
    auto it = args.is_object() ? args.find("value") : args.end();
    if (it == args.end() || !it->is_number()) return respond(CommandFailure{"set_webview_zoom needs a number value"});
    const double zoom = it->get<double>();
    // NaN fails every one of these comparisons, so the range tests alone would let it through.
    if (!std::isfinite(zoom) || zoom < kMinZoom || zoom > kMaxZoom)
      return respond(CommandFailure{"zoom out of range"});
    if (auto set = host->set_zoom(label, zoom); !set) return respond(CommandFailure{set.error().text()});
    return respond(json_answer(nullptr));
  }
  if (key == "plugin:window|set_fullscreen") {
    if (!host) return respond(CommandFailure{"WINDOW_HOST_STOPPED"});
    auto it = args.is_object() ? args.find("value") : args.end();
    if (it == args.end() || !it->is_boolean()) return respond(CommandFailure{"set_fullscreen needs a boolean value"});
    if (auto set = host->set_fullscreen(label, it->get<bool>()); !set) return respond(CommandFailure{set.error().text()});
    return respond(json_answer(nullptr));
  }
  if (key == "plugin:window|is_fullscreen") {
    if (!host) return respond(CommandFailure{"WINDOW_HOST_STOPPED"});
    auto state = host->is_fullscreen(label);
    // This tests whether the query worked, not its value: a window that is not full screen is a
    // success that answers false.
    if (!state) return respond(CommandFailure{state.error().text()});
    return respond(json_answer(*state));
  }
  // Granted by the table but done by the back end itself in this application.
  respond(CommandFailure{command_not_found_text(key)});
}

}  // namespace wc::shell
