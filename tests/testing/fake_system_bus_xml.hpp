/*
 * Holds D-Bus introspection XML as constants and no logic. The argument types written here are the
 * contract: a caller's parameters and the fake's replies have to agree with them.
 */
#pragma once
// Interfaces the tests' fake logind and UPower export on a private system bus, and the fake
// notification server on a private session bus.
namespace wc::testing {

// The "h" that Inhibit returns is only an index; the file descriptor itself travels in the list
// attached to the D-Bus message.
inline constexpr const char* kFakeLogindXml = R"xml(<node><interface name="org.freedesktop.login1.Manager">
  <method name="SetWallMessage"><arg type="s" direction="in"/><arg type="b" direction="in"/></method>
  <method name="ScheduleShutdown"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
</interface></node>)xml";

// Properties only, so a client reads them through org.freedesktop.DBus.Properties.
inline constexpr const char* kFakeUpowerXml = R"xml(<node><interface name="org.freedesktop.UPower">
  <property name="LidIsPresent" type="b" access="read"/><property name="OnBattery" type="b" access="read"/>
</interface></node>)xml";

// The single "u" going out is the notification's id, which a client can pass back as the second
// argument to replace that notification.
inline constexpr const char* kFakeNotificationsXml = R"xml(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface></node>)xml";

}  // namespace wc::testing
