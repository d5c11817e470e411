/*
 * Grants page permissions by exact origin and kind, wrapped as a policy for the window host.
 */
#include "app/permissions.hpp"

namespace wc::app {

bool allow_page_permission(const shell::PermissionRequest& request, const std::string& app_origin) {
  // Without the empty check, an empty `app_origin` would match a request whose origin is empty.
  if (app_origin.empty() || request.origin != app_origin) return false;
  return request.kind == shell::PermissionKind::microphone || request.kind == shell::PermissionKind::device_info;
}

shell::PermissionPolicy audio_output_permission(std::string app_origin) {
  return [origin = std::move(app_origin)](const shell::PermissionRequest& request) {
    return allow_page_permission(request, origin);
  };
}

}  // namespace wc::app
