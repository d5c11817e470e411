// The pages' permissions: audio capture and the device list for our own origin only.
#include <gtest/gtest.h>

#include "app/permissions.hpp"

namespace wc::app {
namespace {

using shell::PermissionKind;

TEST(Permissions, OnlyOurOriginGetsAudioDevicesAndNothingElseIsGranted) {
  // The whole origin has to match. The refused microphone cases differ from this one in a single
  // part each: the port, the scheme or the host name.
  const std::string ours = "http://127.0.0.1:43117";
  struct Case {
    PermissionKind kind;
    std::string origin;
    bool granted;
  };
  const Case cases[] = {
      {PermissionKind::microphone, ours, true},
      {PermissionKind::device_info, ours, true},
      {PermissionKind::camera, ours, false},
      {PermissionKind::display_capture, ours, false},
      {PermissionKind::notification, ours, false},
      {PermissionKind::geolocation, ours, false},
      {PermissionKind::clipboard, ours, false},
      {PermissionKind::other, ours, false},
      {PermissionKind::microphone, "http://127.0.0.1:43118", false},
      {PermissionKind::microphone, "https://127.0.0.1:43117", false},
      {PermissionKind::microphone, "http://localhost:43117", false},
      {PermissionKind::device_info, "https://example.org", false},
      {PermissionKind::microphone, "", false},
  };
  const auto policy = audio_output_permission(ours);
  for (const auto& c : cases) {
    // The same table goes through the built policy as "main" and through the plain function as
    // "tray", so the answer must not depend on which window asks.
    EXPECT_EQ(policy({"main", c.kind, c.origin}), c.granted) << static_cast<int>(c.kind) << " " << c.origin;
    EXPECT_EQ(allow_page_permission({"tray", c.kind, c.origin}, ours), c.granted);
  }
  // With no origin of our own, an empty requesting origin would equal it. That match must still be
  // refused.
  EXPECT_FALSE(audio_output_permission("")({"main", PermissionKind::microphone, ""}));
}

}  // namespace
}  // namespace wc::app
