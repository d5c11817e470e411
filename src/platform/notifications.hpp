#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus.
// Titles and bodies are plain text: the body is escaped here, because notification servers
// read it as markup and stream titles or station names may hold "&" or "<".
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace wc::platform {

struct Notification {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(const Notification& notification) = 0;
};

// org.freedesktop.Notifications.Notify on the bus at `bus_address`, or on the session bus
// when it is empty. Fails with "DESKTOP_UNAVAILABLE" when no server answers.
std::unique_ptr<Notifier> bus_notifier(std::string bus_address = {});

// The process-wide notifier `show_notification` uses; the session bus's until replaced.
void set_notifier(std::shared_ptr<Notifier> notifier);

// Shows one notification through the process-wide notifier. Callers usually drop the error:
// a missing notification server must not disturb the work it reports on.
Status show_notification(std::string_view title, std::string_view body);

// "&", "<", ">", "'" and '"' as entities.
std::string escape_notification_markup(std::string_view text);

}  // namespace wc::platform
